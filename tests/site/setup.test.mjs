// A new school's set-up in a real browser, through the pages alone: a class imported
// from a CSV file (a faulty file first), a category, questions (a wrong answer first),
// a paper drawing from the category, its temporary accounts, and an examinee logging
// in with a generated account and taking the exam. Screenshots at desktop and phone
// width.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { SiteAndBrowserForTests, Screenshot, LoginAdmin, LoginExaminee, EnterExam, SheetQuestions, Answer } from './harness.mjs';

let site;
let browser;
SiteAndBrowserForTests((started, launched) => {
  site = started;
  browser = launched;
});

const header = 'LoginName,Password,Name,Class,Department\r\n';

async function Message(page, text) {
  await page.waitForFunction((expected) =>
    document.querySelector('#MainRight [data-message]')?.textContent === expected, text);
}
async function Result(page, text) {
  await page.waitForFunction((expected) =>
    document.querySelector('#MainRight [data-result] .Message')?.textContent.startsWith(expected), text);
}
async function Open(page, label, ready) {
  await page.click(`#MainLeft a:text-is("${label}")`);
  await page.locator(ready).waitFor();
}

test('a new school sets up a class, a category, questions, a paper and its accounts; an examinee takes the exam', async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  await LoginAdmin(page, site);

  // The class list from a file: a faulty row stores nothing, the corrected file all.
  await Open(page, '导入名单', '#StudentImport');
  const rows = 'k2026001,Pass<2026,王小明,高一（3）班,高中部\r\nk2026002,Pass-2026b,李小红,高一（3）班,高中部\r\n';
  await page.setInputFiles('input[name="File"]', { name: 'class.csv', mimeType: 'text/csv', buffer: Buffer.from('\uFEFF' + header + rows + 'k2026001,x,重复,高一（3）班,高中部\r\n') });
  await page.click('#MainRight button[value="Store"]');
  await Result(page, '有1行有误');
  assert.ok((await page.textContent('#ImportRows')).includes('用户名与第2行重复'));
  assert.equal(site.sql("SELECT Count(*) AS n FROM Student WHERE Student_LoginName LIKE 'k2026%'")[0].n, 0);
  await page.setInputFiles('input[name="File"]', { name: 'class.csv', mimeType: 'text/csv', buffer: Buffer.from(header + rows) });
  await page.click('#MainRight button[value="Preview"]');
  await Result(page, '预览如下');
  assert.equal(await page.textContent('#ImportSummary'), '共2行：新增2，修改0，不变0，有误0。');
  await Screenshot(page, 'setup-student-import.png');
  await page.click('#MainRight button[value="Store"]');
  await Result(page, '导入成功！保存了2名考生。');
  await Open(page, '院系与班级', '#ClassList');
  // The class was made with its department, and holds both students.
  const [classes] = site.sql("SELECT Classes_Id AS id FROM Classes WHERE Classes_Name = '高一（3）班'");
  const counts = await page.$$eval('#ClassTable tbody tr', (trs) => trs.map((tr) => [tr.cells[0].textContent, tr.cells[2].textContent]));
  assert.deepEqual(counts.find(([id]) => id === String(classes.id)), [String(classes.id), '2']);
  await Open(page, '考生名单', '#StudentList');
  await page.fill('#StudentList input[name="Search"]', '小红');
  await page.click('#StudentList .Toolbar button');
  await page.waitForFunction(() => document.querySelector('#StudentList')?.textContent.includes('共1名考生'));

  // A category, a mistyped name first.
  await Open(page, '试题分类', '#CategoryList');
  await page.click('#CategoryList .Toolbar button');
  await Message(page, '请输入分类名称！');
  await page.fill('#CategoryList .Toolbar input[name="QuestionCategory_Name"]', '高一物理');
  await page.click('#CategoryList .Toolbar button');
  await Message(page, '分类添加成功！');
  const [category] = site.sql("SELECT QuestionCategory_Id AS id FROM QuestionCategory WHERE QuestionCategory_Name = '高一物理'");

  // A single choice whose answer names no option is refused; corrected, it is stored.
  await page.click('#MainLeft a:text-is("添加试题")');
  await page.locator('#MainRight textarea[name="Question_Title"]').waitFor();
  await page.selectOption('select[name="Question_Category"]', String(category.id));
  await page.selectOption('select[name="Question_Type"]', '1');
  await page.fill('textarea[name="Question_Title"]', '国际单位制中力的单位是（E）');
  await page.fill('textarea[name="Question_Content"]', 'A、焦耳\nB、牛顿\nC、瓦特');
  await page.click('#MainRight button[type="submit"]');
  await Message(page, '答案E不是已有的选项（共3个选项）！');
  await page.fill('textarea[name="Question_Title"]', '国际单位制中力的单位是（B）');
  await page.click('#MainRight button[type="submit"]');
  await Message(page, '新试题添加成功！');

  // Two true/false questions by import, previewed first.
  await Open(page, '导入试题', '#QuestionImport');
  await page.selectOption('select[name="Question_Category"]', String(category.id));
  await page.selectOption('select[name="Question_Type"]', '0');
  await page.fill('textarea[name="Question_Content"]', '物体的质量越大惯性越大（对）\n\n速度越大加速度一定越大（错）\n');
  await page.click('#MainRight button[value="Preview"]');
  await Result(page, '共2道题，将导入2道。');
  const shown = await page.textContent('#ImportBlocks');
  assert.ok(!shown.includes('&nbsp;'), shown);
  await Screenshot(page, 'setup-question-import.png');
  await page.click('#MainRight button[value="Store"]');
  await Result(page, '导入成功！保存了2道试题。');

  // The preview of a question is the sheet's markup.
  await Open(page, '试题列表', '#QuestionList');
  await page.fill('#QuestionList input[name="Search"]', '力的单位');
  await page.click('#QuestionList .Toolbar button');
  await page.waitForFunction(() => document.querySelectorAll('#QuestionList tbody tr').length === 1);
  await page.click('#QuestionList a:text-is("预览")');
  await page.locator('#QuestionPreview input[value="B"]').waitFor();

  // A paper for the class, drawing the category's three questions.
  await page.click('#MainLeft a:text-is("添加考试")');
  await page.locator('#MainRight .PaperForm').waitFor();
  await page.fill('input[name="Paper_Name"]', '高一物理单元测验');
  await page.fill('input[name="Num0"]', '5');
  await page.fill('input[name="Num1"]', '10');
  await page.check('input[name="Paper_Type"][value="1"]');
  await page.fill(`input[name="Category${category.id}A0"]`, '2');
  await page.fill(`input[name="Category${category.id}A1"]`, '1');
  await page.click('#MainRight button[type="submit"]');
  await Message(page, '新考试添加成功！');
  const [paper] = site.sql("SELECT Paper_Id FROM Paper WHERE Paper_Name = '高一物理单元测验'");

  // Its edit form keeps what PaperEdit keeps without the box locked until it is ticked.
  await page.evaluate((id) => SetRContent('MainRight', '/admin/PaperForm.asp?Id=' + id), paper.Paper_Id);
  await page.locator('#MainRight h2:text-is("修改考试")').waitFor();
  assert.equal(await page.isDisabled('input[name="Num0"]'), true);
  assert.equal(await page.isDisabled('select[name="Paper_Vacancy"]'), true);
  assert.equal(await page.isDisabled('input[name="Paper_Name"]'), false);
  await page.check('input[name="PaperNow"]');
  assert.equal(await page.isDisabled('input[name="Num0"]'), false);
  await page.fill('input[name="Num0"]', '6');
  await page.click('#MainRight button[type="submit"]');
  await Message(page, '考试修改成功！');
  assert.equal(site.sql(`SELECT Paper_AllNum FROM Paper WHERE Paper_Id = ${paper.Paper_Id}`)[0].Paper_AllNum, 22);

  // Its temporary accounts: three generated, printed as CSV.
  await Open(page, '考试列表', '#PaperList');
  await page.locator('#PaperList tr', { hasText: '高一物理单元测验' }).locator('a:text-is("临时帐号")').click();
  await page.locator('#PaperAccounts').waitFor();
  await page.fill('#PaperAccounts input[name="Count"]', '3');
  await page.fill('#PaperAccounts input[name="Prefix"]', 'wl');
  await page.click('#PaperAccounts button:text-is("生成")');
  await Message(page, '成功生成3个帐号！');
  const accounts = await page.$$eval('#AccountList tbody tr', (trs) => trs.map((tr) => [...tr.cells].map((td) => td.textContent)));
  assert.deepEqual(accounts.map((row) => row[1]), ['wl1', 'wl2', 'wl3']);
  await Screenshot(page, 'setup-paper-accounts.png');
  const csv = await page.evaluate(async (url) => (await fetch(url)).text(),
    `/admin/PaperAccountsCsv.asp?Id=${paper.Paper_Id}`);
  assert.ok(csv.includes(`wl2,${accounts[1][2]},`), csv);

  // The examinee: a wrong password first, then the generated account.
  const examinee = await (await browser.newContext()).newPage();
  await examinee.goto(site.url + '/Login.asp');
  await examinee.fill('input[name="Users_LoginName"]', 'wl2');
  await examinee.fill('input[name="Users_LoginPass"]', 'wrong');
  await examinee.click('button[type="submit"]');
  await examinee.waitForFunction(() => document.getElementById('LoginMessage').textContent === '未找到您的考试项目！');
  await LoginExaminee(examinee, site, 'wl2', accounts[1][2]);
  await EnterExam(examinee, '高一物理单元测验');
  const questions = await SheetQuestions(examinee, site);
  assert.deepEqual(questions.map((q) => q.Question_Type).sort(), [0, 0, 1]);
  for (const question of questions) await Answer(examinee, question);
  await examinee.click('#SubmitSheet');  // the review step asks first
  await Promise.all([examinee.waitForURL('**/Result.asp?Id=*'), examinee.click('#ReviewConfirm')]);
  assert.equal(await examinee.textContent('#Score'), '22');
  await examinee.context().close();

  // A student of the imported class logs in with the password as typed ("<" in it).
  const student = await (await browser.newContext()).newPage();
  await LoginExaminee(student, site, 'k2026001', 'Pass<2026');
  assert.ok((await student.textContent('body')).includes('王小明'));
  await student.context().close();

  // At phone width the administration's new pages stay usable.
  await page.setViewportSize({ width: 390, height: 844 });
  await Open(page, '院系与班级', '#ClassList');
  await Screenshot(page, 'setup-class-list-phone.png');
  await page.click('#MainLeft a:text-is("考试列表")');
  await page.locator('#PaperList').waitFor();
  await page.locator('#PaperList tr', { hasText: '高一物理单元测验' }).locator('a:text-is("临时帐号")').click();
  await page.locator('#PaperAccounts').waitFor();
  await Screenshot(page, 'setup-paper-accounts-phone.png');
  await context.close();
});
