// The administrator's road in a real browser: the login and its refusals, the question
// bank's list, form and deletes, the import, a paper composed by category, and an
// examinee who then draws from it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { SiteAndBrowserForTests, Screenshot, LoginAdmin, LoginExaminee, EnterExam, SheetQuestions, Answer } from './harness.mjs';

let site;
let browser;
SiteAndBrowserForTests((started, launched) => {
  site = started;
  browser = launched;
});

async function Saved(page, text) {
  await page.waitForFunction((expected) =>
    document.querySelector('#MainRight [data-message]')?.textContent === expected, text);
}

test('the administration refuses a browser without login, a post without its token, and a logged-out login', async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  for (const address of ['/admin/Index.asp', '/admin/QuestionList.asp', '/admin/PaperForm.asp']) {
    await page.goto(site.url + address);
    assert.ok(page.url().endsWith('/admin/Login.asp'), address);
  }
  const anonymous = await context.request.post(site.url + '/admin/QuestionDel.asp?Id=1', { form: { CsrfToken: 'x' } });
  assert.ok(anonymous.url().endsWith('/admin/Login.asp'));

  await page.goto(site.url + '/admin/Login.asp');
  await page.fill('input[name="Admin_Name"]', 'admin');
  await page.fill('input[name="Admin_Pass"]', 'not-the-password');
  await page.click('button[type="submit"]');
  await page.waitForFunction(() => document.getElementById('LoginMessage').textContent !== '');
  assert.equal(await page.textContent('#LoginMessage'), '用户名或密码错误！');

  await LoginAdmin(page, site);
  for (const token of ['', 'wrong']) {
    const forged = await context.request.post(site.url + '/admin/QuestionDel.asp?Id=1', { form: { CsrfToken: token } });
    assert.equal(await forged.text(), '安全校验失败，请刷新页面后重试！');
  }
  assert.equal(site.sql('SELECT Count(*) AS n FROM Question WHERE Question_Id = 1')[0].n, 1);

  // After the logout, the login's saved cookies open nothing.
  const saved = await context.cookies();
  await Promise.all([page.waitForURL('**/admin/Login.asp'), page.click('button:text-is("退出")')]);
  const replay = await browser.newContext();
  await replay.addCookies(saved);
  const old = await replay.newPage();
  await old.goto(site.url + '/admin/Index.asp');
  assert.ok(old.url().endsWith('/admin/Login.asp'));
  await replay.close();
  await context.close();
});

test('the question bank: list by page, add, edit, delete and bulk delete', async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  page.on('dialog', (dialog) => dialog.accept());
  await LoginAdmin(page, site);
  // 36 demo questions, 20 to a page, newest first.
  await page.locator('#QuestionList').waitFor();
  assert.equal(await page.locator('#QuestionList tbody tr').count(), 20);
  assert.match(await page.textContent('#QuestionList .PageCode'), /20条\/页\s*共2页\/36条\s*当前第1页/);
  await page.click('#QuestionList .PageCode a:text-is("下一页")');
  await page.waitForFunction(() => /当前第2页/.test(document.querySelector('#QuestionList .PageCode').textContent));
  assert.equal(await page.locator('#QuestionList tbody tr').count(), 16);
  await page.selectOption('#QuestionList select[name="Type"]', '1');
  await page.click('#QuestionList .Toolbar button');
  await page.waitForFunction(() => /共1页\/8条/.test(document.querySelector('#QuestionList .PageCode').textContent));

  await page.click('#MainLeft a:text-is("添加试题")');
  await page.selectOption('select[name="Question_Type"]', '1');
  await page.fill('textarea[name="Question_Title"]', '我国最长的河流是（B）');
  await page.fill('textarea[name="Question_Content"]', 'A、黄河\nB、长江\nC、珠江');
  await page.click('#MainRight button[type="submit"]');
  await Saved(page, '新试题添加成功！');
  const [added] = site.sql("SELECT * FROM Question WHERE Question_Title LIKE '我国最长的河流是%'");
  assert.equal(added.Question_Title, '我国最长的河流是（&nbsp;&nbsp;）');
  assert.equal(added.Question_Content, 'A、黄河<br />B、长江<br />C、珠江');
  assert.equal(added.Question_Answer, 'B');

  // The edit form shows the title as typed, the answer back in its brackets.
  await page.evaluate((id) => SetRContent('MainRight', '/admin/QuestionForm.asp?Id=' + id), added.Question_Id);
  await page.locator('#MainRight h2:text-is("修改试题")').waitFor();
  assert.equal(await page.inputValue('textarea[name="Question_Title"]'), '我国最长的河流是（B）');
  assert.equal(await page.inputValue('textarea[name="Question_Content"]'), 'A、黄河\nB、长江\nC、珠江');
  // Two letters make no single choice: refused until the type is multiple choice.
  await page.fill('textarea[name="Question_Title"]', '我国最长的河流是（B、C）');
  await page.click('#MainRight button[type="submit"]');
  await Saved(page, '单选题只能有一个答案；有多个答案请选择“多选题”！');
  await page.selectOption('select[name="Question_Type"]', '2');
  await page.click('#MainRight button[type="submit"]');
  await Saved(page, '试题修改成功！');
  const [edited] = site.sql(`SELECT * FROM Question WHERE Question_Id = ${added.Question_Id}`);
  assert.equal(edited.Question_Answer, 'B、C');
  assert.equal(edited.Question_Type, 2);

  await page.click('#MainLeft a:text-is("试题列表")');
  await page.locator(`#QuestionList [data-delete$="Id=${added.Question_Id}"]`).click();
  await Saved(page, '试题删除成功！');
  assert.equal(site.sql(`SELECT Count(*) AS n FROM Question WHERE Question_Id = ${added.Question_Id}`)[0].n, 0);

  await page.check('#QuestionList input[name="QuestionId"][value="36"]');
  await page.check('#QuestionList input[name="QuestionId"][value="35"]');
  await page.click('#QuestionList button.Danger');
  await Saved(page, '试题批量删除成功！');
  assert.equal(site.sql('SELECT Count(*) AS n FROM Question WHERE Question_Id IN (35, 36)')[0].n, 0);
  assert.equal(site.sql('SELECT Count(*) AS n FROM Question')[0].n, 34);
  await context.close();
});

test('the administrator imports questions and adds a paper by category; an examinee draws from it', async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  await LoginAdmin(page, site);

  await page.click('#MainLeft a:text-is("导入试题")');
  await page.selectOption('select[name="Question_Category"]', '3');
  await page.selectOption('select[name="Question_Type"]', '0');
  await page.fill('textarea[name="Question_Content"]', '0乘以任何数都得0（对）\n解析：0与任何数相乘都得0。\n\n负数比零大（错）\n解析：负数比零小。');
  await page.click('#MainRight button[value="Store"]');
  await page.waitForFunction(() =>
    document.querySelector('#MainRight [data-result] .Message')?.textContent === '导入成功！保存了2道试题。');
  const imported = site.sql("SELECT Question_Title, Question_Answer FROM Question WHERE Question_Category = 3 AND Question_Type = 0 ORDER BY Question_Id");
  assert.deepEqual(imported.slice(-2), [
    { Question_Title: '0乘以任何数都得0（&nbsp;&nbsp;）', Question_Answer: '对' },
    { Question_Title: '负数比零大（&nbsp;&nbsp;）', Question_Answer: '错' },
  ]);
  assert.equal(imported.length, 4);

  await page.click('#MainLeft a:text-is("试题列表")');
  await page.locator('#QuestionList').waitFor();
  await page.selectOption('#QuestionList select[name="Category"]', '3');
  await page.selectOption('#QuestionList select[name="Type"]', '0');
  await page.click('#QuestionList .Toolbar button');
  await page.waitForFunction(() => document.querySelectorAll('#QuestionList tbody tr').length === 4);
  assert.ok((await page.textContent('#QuestionList tbody')).includes('负数比零大'));
  await Screenshot(page, 'question-list.png');

  // A paper by category: the four true/false questions of category 3, at 5 points.
  await page.click('#MainLeft a:text-is("添加考试")');
  await page.locator('#MainRight .PaperForm').waitFor();
  assert.equal(await page.textContent('[data-bank="3-0"]'), '共4题');
  assert.equal(await page.textContent('[data-bank="0-0"]'), '共10题');
  await page.fill('input[name="Paper_Name"]', '数学判断练习');
  await page.fill('input[name="Num0"]', '5');
  await page.check('input[name="Paper_Type"][value="1"]');
  assert.equal(await page.isVisible('input[name="All0"]'), false);
  await page.fill('input[name="Category3A0"]', '5');
  await page.click('#MainRight button[type="submit"]');
  await Saved(page, '所有判断题个数超出库中试题数量！');
  await page.fill('input[name="Category3A0"]', '4');
  await page.click('#MainRight button[type="submit"]');
  await Saved(page, '新考试添加成功！');
  const [paper] = site.sql("SELECT * FROM Paper WHERE Paper_Name = '数学判断练习'");
  assert.equal(paper.Paper_Type, 1);
  assert.equal(paper.Paper_Content, '0||0||0||0||0||0&||&1|AA|0||0||0||0||0||0&--&2|AA|0||0||0||0||0||0&--&3|AA|4||0||0||0||0||0&--&');
  assert.equal(paper.Paper_AllNum, 20);
  assert.ok(existsSync(path.join(site.dir, 'papers', `Paper${paper.Paper_Id}.mdb`)));

  await page.click('#MainLeft a:text-is("考试列表")');
  await page.locator('#PaperList').waitFor();
  assert.ok((await page.textContent('#PaperList')).includes('数学判断练习'));

  const student = await (await browser.newContext()).newPage();
  await LoginExaminee(student, site, 'student', 'student123');
  await EnterExam(student, '数学判断练习');
  const questions = await SheetQuestions(student, site);
  assert.deepEqual(questions.map((q) => q.Question_Type), [0, 0, 0, 0]);
  const titles = questions.map((q) => q.Question_Title);
  assert.ok(titles.includes('负数比零大（&nbsp;&nbsp;）') && titles.includes('0乘以任何数都得0（&nbsp;&nbsp;）'));
  for (const question of questions) await Answer(student, question);
  await student.click('#SubmitSheet');  // the review step asks first
  await Promise.all([student.waitForURL('**/Result.asp?Id=*'), student.click('#ReviewConfirm')]);
  assert.equal(await student.textContent('#Score'), '20');
  assert.equal(await student.textContent('#FullScore'), '20');

  await page.click('#MainLeft a:text-is("成绩列表")');
  await page.locator('#ReportPapers tr', { hasText: '数学判断练习' }).locator('a:text-is("成绩")').click();
  await page.locator('#ResultList').waitFor();
  assert.ok((await page.textContent('#Results h2')).includes('数学判断练习'));
  assert.ok((await page.textContent('#ResultList')).includes('张三'));
  await student.context().close();
  await context.close();
});
