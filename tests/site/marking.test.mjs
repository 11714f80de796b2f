// The teacher's side in a real browser: an examinee hands in a short answer and a
// practical task's file, the teacher marks the first across the examinees and the
// second examinee by examinee (downloading the file), and the examinee then sees the
// final score with the teacher's comment.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { SiteAndBrowserForTests, Screenshot, LoginAdmin, LoginExaminee, EnterExam, SheetQuestions, Answer } from './harness.mjs';

let site;
let browser;
SiteAndBrowserForTests((started, launched) => {
  site = started;
  browser = launched;
});

const kPhone = { width: 390, height: 844 };
const kDesktop = { width: 1280, height: 900 };

async function Message(page, text) {
  await page.waitForFunction((expected) =>
    document.querySelector('#MainRight [data-message]')?.textContent === expected, text);
}

test('the teacher marks a short answer and an upload, and the examinee sees the final score', async () => {
  const examinee = await (await browser.newContext()).newPage();
  examinee.on('dialog', (dialog) => dialog.accept());
  await LoginExaminee(examinee, site, 'student', 'student123');
  await EnterExam(examinee, '常识测验（按题型抽题）');
  const questions = await SheetQuestions(examinee, site);
  for (const question of questions) {
    if (question.Question_Type < 4) await Answer(examinee, question);
  }
  const written = '第一点 <b>很重要</b>\n第二点 & 结论';
  const short = questions.find((q) => q.Question_Type === 4);
  await examinee.fill(`#UsersDo [name="${short.name}"]`, written);
  const practical = questions.find((q) => q.Question_Type === 5);
  const frame = examinee.frameLocator(`iframe[src*="Input=${practical.name}"]`);
  const file = Buffer.from('我的家乡\n第一页');
  await frame.locator('#UpFile').setInputFiles({ name: '家乡 介绍.txt', mimeType: 'text/plain', buffer: file });
  await examinee.waitForFunction((name) => document.getElementById(name).value !== '', practical.name);
  await examinee.click('#SubmitSheet');  // the review step asks first
  await Promise.all([examinee.waitForURL('**/Result.asp?Id=*'), examinee.click('#ReviewConfirm')]);
  // Everything graded by the library is right: 3×2 + 3×3 + 2×4 + 2×3.
  assert.equal(await examinee.textContent('#Score'), '29');
  assert.equal(await examinee.textContent('#ScoreState'), '待评分');
  const resultUrl = examinee.url();
  await examinee.goto(site.url + '/Main.asp');
  assert.match(await examinee.textContent('table.List tbody'), /29 \/ 49 待评分/);

  const context = await browser.newContext({ viewport: kDesktop, acceptDownloads: true });
  const teacher = await context.newPage();
  await LoginAdmin(teacher, site);
  await teacher.click('#MainLeft a:text-is("成绩列表")');
  await teacher.locator('#ReportPapers tr', { hasText: '常识测验（按题型抽题）' }).locator('a:text-is("评分")').click();
  await teacher.locator('#MarkQueue').waitFor();
  const shortRow = teacher.locator(`#MarkQueue tr[data-question="${short.id}"]`);
  assert.equal(await shortRow.locator('.Waiting').textContent(), '1');
  await Screenshot(teacher, 'marking-queue.png');

  // Question by question: the answer as written, a mark out of bounds refused, then saved.
  await shortRow.locator('a:text-is("评分")').click();
  await teacher.locator('#MarkAnswers').waitFor();
  const item = teacher.locator('#MarkAnswers .MarkItem').first();
  assert.equal(await item.locator('.Answer').textContent(), written);
  assert.equal(await item.locator('.Answer b').count(), 0);
  await item.locator('input.Mark').fill('12');
  await teacher.click('#MarkAnswers button[type="submit"]');
  await Message(teacher, '分数须在0到10之间，评分未保存！');
  assert.equal(site.sql('SELECT Count(*) AS n FROM SiteMark WHERE SiteMark_Points IS NOT NULL AND SiteMark_ByHand = 1')[0].n, 0);
  await item.locator('input.Mark').fill('8');
  await item.locator('input.Comment').fill('条理清楚，<结论>可以再具体些');
  await Screenshot(teacher, 'marking-answers.png');
  await teacher.setViewportSize(kPhone);
  await Screenshot(teacher, 'marking-answers-phone.png');
  await teacher.setViewportSize(kDesktop);
  // A hurried double click saves once.
  await teacher.dblclick('#MarkAnswers button[type="submit"]');
  await Message(teacher, '评分保存成功！');
  assert.equal(await teacher.textContent('#MarkAnswers .Empty'), '没有待评分的答案。');

  // Examinee by examinee: the upload downloads under its original name.
  await teacher.locator('#MarkAnswers a:text-is("评分")').first().click();
  await teacher.locator('#MarkExaminees').waitFor();
  await teacher.locator('#MarkExaminees tr', { hasText: '张三' }).locator('a:text-is("评分")').click();
  await teacher.locator('#MarkAnswers').waitFor();
  assert.equal(await teacher.locator('#MarkAnswers .MarkItem').count(), 2);
  const upload = teacher.locator('#MarkAnswers .MarkItem', { hasText: '家乡 介绍.txt' });
  const [download] = await Promise.all([teacher.waitForEvent('download'), upload.locator('a').click()]);
  assert.equal(download.suggestedFilename(), '家乡 介绍.txt');
  assert.deepEqual(readFileSync(await download.path()), file);
  await upload.locator('input.Mark').fill('9.5');
  await teacher.click('#MarkAnswers button[type="submit"]');
  await Message(teacher, '评分保存成功！');
  assert.equal(await teacher.locator('#MarkAnswers .MarkItem.Marked').count(), 2);

  // The results list and the statistics.
  await teacher.locator('#MarkAnswers a:text-is("成绩")').first().click();
  await teacher.locator('#ResultList').waitFor();
  assert.match(await teacher.textContent('#ResultList tbody'), /张三.*46\.5 \/ 49.*已完成/);
  await Screenshot(teacher, 'result-list.png');
  await teacher.setViewportSize(kPhone);
  await Screenshot(teacher, 'result-list-phone.png');
  await teacher.setViewportSize(kDesktop);
  await teacher.locator('#Results a:text-is("统计")').first().click();
  await teacher.locator('#Statistics').waitFor();
  assert.equal(await teacher.textContent('[data-figure="人数"] dd'), '1');
  assert.equal(await teacher.textContent('[data-figure="平均分"] dd'), '46.50');
  await Screenshot(teacher, 'statistics.png');
  await teacher.setViewportSize(kPhone);
  await Screenshot(teacher, 'statistics-phone.png');
  await context.close();

  // The examinee's final score, with the comment as typed.
  await examinee.goto(resultUrl);
  assert.equal(await examinee.textContent('#Score'), '46.5');
  assert.equal(await examinee.locator('#ScoreState').count(), 0);
  assert.match(await examinee.textContent('#TeacherComments'), /简答题 第1题：得分 8 \/ 10\s*评语：条理清楚，<结论>可以再具体些/);
  assert.match(await examinee.textContent('#TeacherComments'), /操作题 第1题：得分 9\.5 \/ 10/);
  await Screenshot(examinee, 'result-final.png');
  await examinee.setViewportSize(kPhone);
  await Screenshot(examinee, 'result-final-phone.png');
  await examinee.goto(site.url + '/Main.asp');
  assert.match(await examinee.textContent('table.List tbody'), /46\.5 \/ 49/);
  await examinee.context().close();
});
