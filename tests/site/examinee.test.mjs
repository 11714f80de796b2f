// The examinee's road in a real browser: login, exam choice and start, the answer sheet
// with its progress panel and uploads, the refusal of an incomplete sheet, the graded
// sheet with the score, an exam whose time runs out, and a sheet handed in too late.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { SiteAndBrowserForTests, Screenshot, LoginExaminee, EnterExam, SheetQuestions, Answer } from './harness.mjs';

let site;
let browser;
SiteAndBrowserForTests((started, launched) => {
  site = started;
  browser = launched;
});

test('the demo examinee takes the demo exam and sees the graded sheet and score', async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  page.on('dialog', (dialog) => dialog.accept());
  await LoginExaminee(page, site, 'student', 'student123');
  const card = page.locator('.Card', { hasText: '常识测验（按题型抽题）' });
  await Promise.all([page.waitForURL('**/Exam.asp'), card.locator('button').click()]);
  // Choosing the exam shows its start button; the clock has not started yet.
  assert.equal(await page.textContent('#StartExam'), '开始考试');
  assert.equal(site.sql('SELECT Count(*) AS n FROM SiteAttempt')[0].n, 0);
  await Promise.all([page.waitForNavigation(), page.click('#StartExam')]);

  // The paper draws 3, 3, 2, 2, 1 and 1 questions of the six types.
  const questions = await SheetQuestions(page, site);
  assert.deepEqual(questions.map((q) => q.Question_Type), [0, 0, 0, 1, 1, 1, 2, 2, 3, 3, 4, 5]);
  assert.equal(await page.textContent('#QuestionCount'), '12');
  // A reload shows the same drawing: the lists are kept on the server.
  await page.reload();
  assert.deepEqual((await SheetQuestions(page, site)).map((q) => q.id), questions.map((q) => q.id));

  // The paper demands every answer: the review step names the unanswered questions and
  // offers no hand-in; the page stays as it was.
  await Answer(page, questions[0]);
  assert.equal(await page.textContent('#AnsweredCount'), '1');
  await page.click('#SubmitSheet');
  await page.locator('#Review').waitFor();
  assert.match(await page.textContent('#ReviewSummary'), /^本考试要求每题都作答，还有11题未作答/);
  assert.equal(await page.isVisible('#ReviewConfirm'), false);
  assert.equal(await page.textContent('#ReviewList li:first-child a'), '一、判断题 第2题');
  await page.click('#ReviewBack');
  assert.ok(page.url().endsWith('/Exam.asp'));

  // The first true/false question wrong, one multiple choice partly right, the rest right.
  await Answer(page, questions[0], 'wrong');
  let partial = false;
  for (const question of questions.slice(1)) {
    if (question.Question_Type === 5) continue;
    const multi = question.Question_Type === 2 && question.Question_Answer.includes('、');
    await Answer(page, question, multi && !partial ? 'partial' : 'right');
    if (multi) partial = true;
  }
  assert.ok(partial, 'the demo bank has multiple-choice answers of several letters');

  // The practical task's file goes through its upload frame: a type that the paper does
  // not list is refused, a listed one fills the hidden answer field.
  const practical = questions.find((q) => q.Question_Type === 5);
  const frame = page.frameLocator(`iframe[src*="Input=${practical.name}"]`);
  await frame.locator('#UpFile').setInputFiles({ name: 'tool.exe', mimeType: 'application/octet-stream', buffer: Buffer.from('MZ') });
  await frame.locator('#UploadMessage').waitFor();
  assert.match(await frame.locator('#UploadMessage').textContent(), /^只能上传以下类型的文件：doc\/docx\//);
  assert.equal(await page.inputValue(`#${practical.name}`), '');
  const content = Buffer.from('课程表\n星期一 语文');
  await frame.locator('#UpFile').setInputFiles({ name: '课程表.TXT', mimeType: 'text/plain', buffer: content });
  await page.waitForFunction((name) => document.getElementById(name).value !== '', practical.name);
  const stored = await page.inputValue(`#${practical.name}`);
  assert.match(stored, /^Paper1\/[0-9a-f]{32}\.txt$/);
  assert.deepEqual(readFileSync(path.join(site.dir, 'uploads', stored)), content);
  assert.equal(existsSync(path.join(site.dir, 'uploads', stored.replace('.txt', '.exe'))), false);
  assert.equal(await page.textContent('#AnsweredCount'), '12');

  await page.click('#SubmitSheet');
  assert.equal(await page.textContent('#ReviewSummary'), '全部12题均已作答，交卷后不能再修改。确定交卷吗？');
  await Promise.all([page.waitForURL('**/Result.asp?Id=*'), page.click('#ReviewConfirm')]);
  // TF 2×2 + SC 3×3 + MC 1.5×4 + FB 2×3; short answer and practical task by hand.
  assert.equal(await page.textContent('#Score'), '25');
  assert.equal(await page.textContent('#FullScore'), '49');
  const graded = page.locator('#GradedSheet');
  assert.equal(await graded.locator('span', { hasText: /^正确$/ }).count(), 8);
  assert.equal(await graded.locator('span', { hasText: '部分正确，给分50%' }).count(), 1);
  assert.equal(await graded.locator('span', { hasText: /^错误/ }).count(), 1);
  assert.ok((await graded.textContent()).includes(stored));
  await Screenshot(page, 'graded-sheet.png');

  const [result] = site.sql('SELECT * FROM SiteResult');
  assert.equal(result.SiteResult_Score, 25);
  assert.equal(result.SiteResult_TimedOut, 0);
  assert.equal(result.SiteResult_PracticalAnswers, `${practical.id}|aaabbb|${stored}`);
  assert.equal(result.SiteResult_ShortAnswers, `${questions[10].id}|aaabbb|我的回答`);

  // The result is on the examinee's page; a second hand-in of the same sheet is not stored.
  await page.goto(site.url + '/Main.asp');
  assert.equal(await page.locator('table.List tbody tr').count(), 1);
  const again = await context.request.post(site.url + '/Submit.asp', { form: { TimeOutDo: '0' } });
  assert.match(again.url(), /\/Result\.asp\?Id=\d+$/);
  assert.equal(site.sql('SELECT Count(*) AS n FROM SiteResult')[0].n, 1);
  await context.close();
});

test('an exam whose time runs out hands itself in', async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  // The temporary account belongs to the newest open paper, the by-category one.
  await LoginExaminee(page, site, 'temp1', 'temp123');
  await EnterExam(page, '分类练习（按分类抽题）');
  const questions = await SheetQuestions(page, site);
  assert.equal(questions.length, 9);
  await Answer(page, questions[0]);

  // The exam began 60 minutes less 8 seconds ago: the countdown starts near its end and
  // hands the sheet in at the end, well inside the site's grace. The first hand-in
  // does not reach the site; it is tried again.
  site.sql('UPDATE SiteAttempt SET SiteAttempt_Started = SiteAttempt_Started - 3592 WHERE ExamType = 0');
  let attempts = 0;
  await page.route('**/Submit.asp', (route) => (++attempts === 1 ? route.abort() : route.continue()));
  await page.reload();
  assert.match(await page.textContent('#CountDown'), /^00:0[0-8]$/);
  await Answer(page, questions[0]);
  await page.waitForURL('**/Result.asp?Id=*', { timeout: 20000 });
  assert.equal(attempts, 2);

  // Paper_Check demands complete answers, but a timed-out sheet is graded as it is.
  assert.equal(await page.textContent('#Score'), '2');
  assert.equal(await page.textContent('#FullScore'), '32');
  assert.equal(await page.textContent('#TimedOut'), '考试时间已到，答卷已自动提交。');
  assert.ok((await page.textContent('#GradedSheet')).includes('未填'));
  const [result] = site.sql('SELECT * FROM SiteResult WHERE ExamType = 0');
  assert.equal(result.SiteResult_TimedOut, 1);
  await context.close();
});

test('an attempt whose time ran out while no browser looked is graded when the examinee comes back', async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  await LoginExaminee(page, site, 'student', 'student123');
  await EnterExam(page, '分类练习（按分类抽题）');
  const questions = await SheetQuestions(page, site);
  await Answer(page, questions[0]);
  await page.waitForFunction(() => document.getElementById('SaveState').textContent.startsWith('已保存'));
  // The exam began 62 minutes ago: its time and the grace are over when the page opens
  // again, and the server finishes it with the saved answer.
  site.sql('UPDATE SiteAttempt SET SiteAttempt_Started = SiteAttempt_Started - 3720 WHERE ExamType = 1 AND Paper_Id = 2');
  let handIns = 0;
  page.on('request', (request) => { if (request.url().endsWith('/Submit.asp')) handIns += 1; });
  await page.reload();
  assert.match(page.url(), /\/Result\.asp\?Id=\d+$/);
  assert.equal(handIns, 0);
  assert.equal(await page.textContent('#TimedOut'), '考试时间已到，答卷已自动提交。');
  assert.equal(await page.textContent('#Score'), '2');
  const [result] = site.sql('SELECT * FROM SiteResult WHERE ExamType = 1 AND Paper_Id = 2');
  assert.equal(result.SiteResult_TimedOut, 1);
  await context.close();
});

test('the examinee pages send a browser without a login to the login page', async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  for (const address of ['/Main.asp', '/Exam.asp', '/Result.asp?Id=1', '/UpLoad.asp?Form=UsersDo&Input=QuestionA1']) {
    await page.goto(site.url + address);
    assert.ok(page.url().endsWith('/Login.asp'), address);
  }
  await context.close();
});
