// An examinee's work in a real browser through the accidents of an exam: answers saved
// as they are given and there again after a reload and in another browser; a browser
// closed before the end, whose attempt the server finishes with the saved answers; a
// network cut during which answers are given and the sheet is handed in; Enter in a
// fill-in box; the review step before the hand-in, with flags and time warnings.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { SiteAndBrowserForTests, Screenshot, LoginExaminee, EnterExam, SheetQuestions, Answer } from './harness.mjs';

const byCategory = '分类练习（按分类抽题）';  // paper 2: 9 questions, no practical task
let site;
let browser;
let examinees = 0;

SiteAndBrowserForTests((started, launched) => {
  site = started;
  browser = launched;
});

// A student of its own for each test, so that the tests' attempts stay apart.
function NewStudent() {
  examinees += 1;
  const name = 'auto' + examinees;
  site.sql(`INSERT INTO Student (Student_LoginName, Student_LoginPass, Student_Name, Student_Classes)
            VALUES ('${name}', 'pw${examinees}', '考生${examinees}', 1)`);
  return { name, password: 'pw' + examinees };
}

async function Open(student) {
  const context = await browser.newContext();
  const page = await context.newPage();
  await LoginExaminee(page, site, student.name, student.password);
  return { context, page };
}

function WaitSaved(page) {
  return page.waitForFunction(() => /^已保存 \d\d:\d\d:\d\d$/.test(document.getElementById('SaveState').textContent));
}

// What the sheet shows of each question: its value(s) and, for the choices, the order of
// the option values on the page.
function SheetState(page) {
  return page.$$eval('#UsersDo [name^="QuestionA"]', (fields) => {
    const state = {};
    for (const field of fields) {
      const entry = state[field.name] || (state[field.name] = { order: [], value: [] });
      if (field.type === 'radio' || field.type === 'checkbox') {
        entry.order.push(field.value);
        if (field.checked) entry.value.push(field.value);
      } else {
        entry.value.push(field.value);
      }
    }
    return state;
  });
}

function AttemptOf(student) {
  return site.sql(`SELECT SiteAttempt.* FROM SiteAttempt JOIN Student ON Users_Id = Student_Id
                   WHERE ExamType = 1 AND Student_LoginName = '${student.name}' ORDER BY SiteAttempt_Id DESC`)[0];
}

test('answers are there again after a reload and in a new browser, in the same order', async () => {
  const student = NewStudent();
  const { context, page } = await Open(student);
  await EnterExam(page, byCategory);
  const questions = await SheetQuestions(page, site);
  for (const question of questions.slice(0, 6)) await Answer(page, question);
  await WaitSaved(page);
  const answered = await SheetState(page);
  assert.equal(await page.textContent('#AnsweredCount'), '6');

  await page.reload();
  assert.deepEqual(await SheetState(page), answered);
  assert.equal(await page.textContent('#AnsweredCount'), '6');
  assert.equal(await page.locator('#ProgressList li.Answered').count(), 6);

  // Another browser, as the examinee logs in on another machine: the exam under way.
  const other = await Open(student);
  const card = other.page.locator('.Card', { hasText: byCategory });
  await Promise.all([other.page.waitForURL('**/Exam.asp'), card.locator('button').click()]);
  await other.page.locator('#UsersDo').waitFor();
  assert.deepEqual(await SheetState(other.page), answered);
  assert.equal(await other.page.textContent('#AnsweredCount'), '6');
  // A change there shows here after a reload; the countdowns agree with the server's clock.
  await Answer(other.page, questions[6]);
  await WaitSaved(other.page);
  await page.reload();
  assert.equal(await page.textContent('#AnsweredCount'), '7');
  const clock = (text) => Number(text.slice(0, 2)) * 60 + Number(text.slice(3));
  assert.ok(Math.abs(clock(await page.textContent('#CountDown')) -
                     clock(await other.page.textContent('#CountDown'))) <= 2);
  await other.context.close();
  await context.close();
});

test('a browser closed before the end: the server finishes the attempt with its saved answers', async () => {
  const student = NewStudent();
  const { context, page } = await Open(student);
  await EnterExam(page, byCategory);
  const questions = await SheetQuestions(page, site);
  // Two true/false questions right (2 points each), one wrong; the rest left open.
  const trueFalse = questions.filter((q) => q.Question_Type === 0);
  await Answer(page, trueFalse[0]);
  await Answer(page, trueFalse[1]);
  await Answer(page, trueFalse[2], 'wrong');
  await WaitSaved(page);
  await context.close();

  // The time ran out a moment before its grace ends; nobody comes back. The background
  // sweep (every 30 s) finishes it.
  const attempt = AttemptOf(student);
  site.sql(`UPDATE SiteAttempt SET SiteAttempt_Started = SiteAttempt_Started - 3600 - 18
            WHERE SiteAttempt_Id = ${attempt.SiteAttempt_Id}`);
  const waitedFrom = Date.now();
  let result;
  while (!result && Date.now() - waitedFrom < 45000) {
    await new Promise((resolve) => setTimeout(resolve, 500));
    [result] = site.sql(`SELECT * FROM SiteResult WHERE SiteResult_Id =
                         (SELECT SiteAttempt_Result FROM SiteAttempt WHERE SiteAttempt_Id = ${attempt.SiteAttempt_Id})`);
  }
  assert.ok(result, 'the server finished the attempt');
  assert.equal(result.SiteResult_TimedOut, 1);
  assert.equal(result.SiteResult_TrueFalse, 2);
  assert.equal(result.SiteResult_Score, 4);

  // The examinee sees it on coming back.
  const back = await Open(student);
  const row = back.page.locator('table.List tbody tr', { hasText: byCategory });
  assert.match(await row.textContent(), /4 \/ 32/);
  await back.page.goto(`${site.url}/Result.asp?Id=${result.SiteResult_Id}`);
  assert.match(await back.page.locator('#GradedSheet').textContent(), /未填/);
  await back.context.close();
});

test('answers given while the network is cut are saved when it is back; so is the hand-in', async () => {
  const student = NewStudent();
  site.sql("UPDATE Paper SET Paper_Check = 0 WHERE Paper_Id = 2");
  const { context, page } = await Open(student);
  await EnterExam(page, byCategory);
  const questions = await SheetQuestions(page, site);
  await Answer(page, questions[0]);
  await WaitSaved(page);

  await context.setOffline(true);
  for (const question of questions.slice(1, 5)) await Answer(page, question);
  await page.waitForFunction(() => document.getElementById('SaveState').textContent.startsWith('网络已断开'));
  await Screenshot(page, 'sheet-offline.png');
  const attempt = AttemptOf(student);
  const savedRows = () => site.sql(`SELECT Count(*) AS n FROM SiteAnswer WHERE SiteAttempt_Id = ${attempt.SiteAttempt_Id}`)[0].n;
  assert.equal(savedRows(), 1);
  // The unsent answers are in the browser's storage meanwhile.
  const unsent = await page.evaluate((key) => JSON.parse(localStorage.getItem(key)), 'quorix-unsent-' + attempt.SiteAttempt_Id);
  assert.deepEqual(Object.keys(unsent).sort(), questions.slice(1, 5).map((q) => q.name).sort());

  await context.setOffline(false);
  await WaitSaved(page);
  assert.equal(savedRows(), 5);
  const stored = site.sql(`SELECT Question_Id, SiteAnswer_Value FROM SiteAnswer WHERE SiteAttempt_Id = ${attempt.SiteAttempt_Id}`);
  const state = await SheetState(page);
  for (const { Question_Id: id, SiteAnswer_Value: value } of stored) {
    assert.equal(value, state['QuestionA' + id].value.join(', '), 'question ' + id);
  }

  // A hand-in while the network is cut is tried again until it reaches the server.
  await context.setOffline(true);
  await Answer(page, questions[5]);
  await page.click('#SubmitSheet');
  await page.click('#ReviewConfirm');
  await page.waitForFunction(() => document.getElementById('SubmitMessage').textContent.startsWith('网络已断开，交卷未送达'));
  assert.equal(await page.locator('#UsersDo input:disabled').count() > 0, true);
  await context.setOffline(false);
  await page.waitForURL('**/Result.asp?Id=*', { timeout: 20000 });
  const [result] = site.sql(`SELECT * FROM SiteResult WHERE SiteResult_Id =
                             (SELECT SiteAttempt_Result FROM SiteAttempt WHERE SiteAttempt_Id = ${attempt.SiteAttempt_Id})`);
  assert.equal(result.SiteResult_TimedOut, 0);
  for (const question of questions.slice(0, 6).filter((q) => q.Question_Type === 3)) {
    assert.ok(result.SiteResult_FillInAnswers.includes(`${question.id}|aaabbb|${question.Question_Answer}`));
  }
  assert.ok(!(await page.textContent('#GradedSheet')).includes('（&nbsp;未填'));
  site.sql("UPDATE Paper SET Paper_Check = 1 WHERE Paper_Id = 2");
  await context.close();
});

test('Enter in a fill-in box hands nothing in', async () => {
  const student = NewStudent();
  const { context, page } = await Open(student);
  await EnterExam(page, byCategory);
  const fillIn = (await SheetQuestions(page, site)).find((q) => q.Question_Type === 3);
  let handIns = 0;
  page.on('request', (request) => { if (request.url().endsWith('/Submit.asp')) handIns += 1; });
  await page.fill(`#${fillIn.name}`, fillIn.Question_Answer);
  await page.press(`#${fillIn.name}`, 'Enter');
  await WaitSaved(page);
  await page.waitForTimeout(500);
  assert.equal(handIns, 0);
  assert.ok(page.url().endsWith('/Exam.asp'));
  assert.equal(await page.isVisible('#Review'), false);
  assert.equal(site.sql(`SELECT SiteAnswer_Value AS v FROM SiteAnswer WHERE Question_Id = ${fillIn.id}
                         AND SiteAttempt_Id = ${AttemptOf(student).SiteAttempt_Id}`)[0].v, fillIn.Question_Answer);
  await context.close();
});

test('the review step names the open and the flagged questions and leads to them', async () => {
  const student = NewStudent();
  site.sql("UPDATE Paper SET Paper_Check = 0 WHERE Paper_Id = 2");
  const { context, page } = await Open(student);
  await EnterExam(page, byCategory);
  site.sql("UPDATE Paper SET Paper_Check = 1 WHERE Paper_Id = 2");  // the attempt keeps 0
  const questions = await SheetQuestions(page, site);
  for (const question of questions) if (question !== questions[2] && question !== questions[6]) await Answer(page, question);
  // The panel numbers the questions as the sheet does, per section.
  const panel = await page.$$eval('#ProgressList li', (items) =>
    items.map((item) => (item.classList.contains('Section') ? item.textContent : item.querySelector('a').textContent)));
  const sheetNumbers = await page.$$eval('#UsersDo p[style^="margin-top"]', (lines) =>
    lines.map((line) => /^(\d+)\./.exec(line.textContent)[1]));
  assert.deepEqual(panel.filter((text) => /^\d+$/.test(text)), sheetNumbers);
  assert.deepEqual(panel.filter((text) => !/^\d+$/.test(text)), ['一、判断题', '二、单选题', '三、多选题', '四、填空题', '五、简答题']);
  // Flag an answered question for review.
  await page.click(`#ProgressList li[data-name="${questions[4].name}"] .Flag`);
  assert.equal(await page.textContent('#FlaggedCount'), '，标记 1');

  await page.click('#SubmitSheet');
  assert.equal(await page.textContent('#ReviewSummary'), '还有2题未作答，交卷后不能再修改。确定交卷吗？');
  const listed = await page.$$eval('#ReviewList li', (items) => items.map((item) => item.textContent));
  assert.deepEqual(listed, ['一、判断题 第3题（未作答）', '四、填空题 第1题（未作答）', '二、单选题 第2题（已标记）']);
  await Screenshot(page, 'review-desktop.png');
  await page.setViewportSize({ width: 390, height: 800 });
  await Screenshot(page, 'review-phone.png');
  await page.setViewportSize({ width: 1280, height: 800 });
  // A link closes the review and goes to the question.
  await page.click('#ReviewList li:first-child a');
  assert.equal(await page.isVisible('#Review'), false);
  assert.equal(await page.evaluate(() => document.activeElement.name), questions[2].name);

  // Warnings at five minutes and at one minute before the end.
  const attempt = AttemptOf(student);
  site.sql(`UPDATE SiteAttempt SET SiteAttempt_Started = SiteAttempt_Started - 3600 + 240 WHERE SiteAttempt_Id = ${attempt.SiteAttempt_Id}`);
  await page.reload();
  assert.equal(await page.textContent('#TimeWarning'), '还剩不到5分钟，请检查答案。');
  await Screenshot(page, 'sheet-desktop.png');
  await page.setViewportSize({ width: 390, height: 800 });
  await Screenshot(page, 'sheet-phone.png');
  site.sql(`UPDATE SiteAttempt SET SiteAttempt_Started = SiteAttempt_Started - 200 WHERE SiteAttempt_Id = ${attempt.SiteAttempt_Id}`);
  await page.reload();
  assert.equal(await page.textContent('#TimeWarning'), '还剩不到1分钟，时间到时答卷将自动提交。');

  // Confirmed, the sheet is handed in; the flags are gone with it.
  await page.click('#SubmitSheet');
  await Promise.all([page.waitForURL('**/Result.asp?Id=*'), page.click('#ReviewConfirm')]);
  assert.equal(await page.evaluate((key) => localStorage.getItem(key), 'quorix-flags-' + attempt.SiteAttempt_Id), null);
  await context.close();
});
