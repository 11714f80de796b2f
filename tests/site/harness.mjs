// What the browser tests share: a fresh demo site served by its own quorix-host on a
// free loopback port, Debian's chromium driven by playwright-core, and a look into the
// site's database with the sqlite3 program.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { randomBytes } from 'node:crypto';
import { chromium } from 'playwright-core';
import { before, after } from 'node:test';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const build = path.resolve(repo, process.env.QUORIX_BUILD || 'build-test');
export const artifacts = path.join(repo, 'test-artifacts');

export async function StartSite() {
  const dir = mkdtempSync(path.join(tmpdir(), 'quorix-site-'));
  execFileSync(path.join(build, 'quorix-db'), ['demo', dir], { stdio: 'ignore' });
  const adminPassword = randomBytes(12).toString('hex');
  writeFileSync(path.join(dir, 'admin-password'), adminPassword + '\n', { mode: 0o600 });
  const host = spawn(path.join(build, 'tools/quorix-host/quorix-host'), [
    '--listen', '127.0.0.1:0', '--site', path.join(repo, 'site/static'),
    '--conn-str', 'sqlite:' + path.join(dir, 'main.db'),
    '--conn-str2', 'sqlite:' + path.join(dir, 'papers'),
    '--secret-file', path.join(dir, 'secret'),
  ], { stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  host.stderr.on('data', (chunk) => { log += chunk; });
  const url = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('quorix-host did not start:\n' + log)), 20000);
    host.stdout.on('data', (chunk) => {
      out += chunk;
      const found = /listening on (http:\/\/\S+\/)/.exec(out);
      if (found) {
        clearTimeout(timer);
        resolve(found[1].replace(/\/$/, ''));
      }
    });
    host.on('exit', (code) => reject(new Error('quorix-host ended with ' + code + ':\n' + log)));
  });
  return {
    url,
    dir,
    adminPassword,
    log: () => log,
    // Rows of a query on the main database, as objects.
    sql(query) {
      const out = execFileSync('sqlite3', ['-json', path.join(dir, 'main.db'), query]).toString();
      return out.trim() ? JSON.parse(out) : [];
    },
    // Stops the host; a host that did not end cleanly, or whose sanitizers spoke up,
    // fails the tests that used it.
    async stop() {
      const ended = host.exitCode !== null || host.signalCode !== null
        ? Promise.resolve({ code: host.exitCode, signal: host.signalCode })
        : new Promise((resolve) => host.once('exit', (code, signal) => resolve({ code, signal })));
      host.kill('SIGTERM');
      const { code, signal } = await ended;
      rmSync(dir, { recursive: true, force: true });
      if (code !== 0 || /Sanitizer|runtime error/.test(log)) {
        throw new Error(`quorix-host ended with ${code ?? signal}:\n${log.slice(-4000)}`);
      }
    },
  };
}

export function LaunchBrowser() {
  const executablePath = execFileSync('sh', ['-c', 'command -v chromium']).toString().trim();
  return chromium.launch({
    executablePath,
    headless: true,
    args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

// The site and the browser of a test file: started before its tests, handed to `use`,
// and closed after them.
export function SiteAndBrowserForTests(use) {
  let site;
  let browser;
  before(async () => {
    site = await StartSite();
    browser = await LaunchBrowser();
    use(site, browser);
  });
  after(async () => {
    await browser?.close();
    await site?.stop();
  });
}

export async function Screenshot(page, name) {
  mkdirSync(artifacts, { recursive: true });
  await page.screenshot({ path: path.join(artifacts, name), fullPage: true });
}

export async function LoginExaminee(page, site, name, password) {
  await page.goto(site.url + '/Login.asp');
  await page.fill('input[name="Users_LoginName"]', name);
  await page.fill('input[name="Users_LoginPass"]', password);
  await Promise.all([page.waitForURL('**/Main.asp'), page.click('button[type="submit"]')]);
}

export async function LoginAdmin(page, site) {
  await page.goto(site.url + '/admin/Login.asp');
  await page.fill('input[name="Admin_Name"]', 'admin');
  await page.fill('input[name="Admin_Pass"]', site.adminPassword);
  await Promise.all([page.waitForURL('**/admin/Index.asp'), page.click('button[type="submit"]')]);
}

// From the examinee's exam list to the answer sheet: the exam's card, then the button
// that starts the exam (and its clock).
export async function EnterExam(page, examName) {
  const card = page.locator('.Card', { hasText: examName });
  await Promise.all([page.waitForURL('**/Exam.asp'), card.locator('button').click()]);
  await Promise.all([page.waitForNavigation(), page.click('#StartExam')]);
  await page.locator('#UsersDo').waitFor();
}

// The answer fields of the sheet in page order, with each question's type and stored
// answer from the bank.
export async function SheetQuestions(page, site) {
  const names = await page.$$eval('#UsersDo [name^="QuestionA"]', (fields) =>
    [...new Set(fields.map((field) => field.name))]);
  const ids = names.map((name) => Number(name.slice('QuestionA'.length)));
  const rows = ids.length ? site.sql('SELECT Question_Id, Question_Type, Question_Answer, ' +
    'Question_Title FROM Question WHERE Question_Id IN (' + ids.join(',') + ')') : [];
  const byId = new Map(rows.map((row) => [row.Question_Id, row]));
  return ids.map((id) => ({ id, name: 'QuestionA' + id, ...byId.get(id) }));
}

// Answers one question through the page's controls; `how` is 'right', 'wrong' or
// 'partial' (one correct letter of a multiple choice).
export async function Answer(page, question, how = 'right') {
  const field = `#UsersDo [name="${question.name}"]`;
  switch (question.Question_Type) {
    case 0: {
      const value = how === 'right' ? question.Question_Answer
                                    : (question.Question_Answer === '对' ? '错' : '对');
      return page.check(`${field}[value="${value}"]`);
    }
    case 1:
      return page.check(`${field}[value="${question.Question_Answer}"]`);
    case 2: {
      const letters = question.Question_Answer.split('、');
      for (const letter of how === 'partial' ? letters.slice(0, 1) : letters) {
        await page.check(`${field}[value="${letter}"]`);
      }
      return undefined;
    }
    case 3:
      return page.fill(field, question.Question_Answer);
    case 4:
      return page.fill(field, '我的回答');
    default:
      throw new Error('answer a practical task by its upload frame');
  }
}
