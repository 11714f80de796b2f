// The answer sheet's page script. Every answer is saved on the server as it is given
// (a second after the last change, and again every few seconds while anything is
// unsent); what the server has not acknowledged yet is kept in the browser's local
// storage, so that a reload, a crash or a lost network loses nothing. The progress
// panel numbers the questions as the sheet does and lets the examinee flag them; the
// hand-in asks first on a review step; the countdown warns and hands the sheet in by
// itself (TimeOutDo 1) when the time is up; a hand-in that cannot reach the server is
// tried again, as the same hand-in, until it does.
'use strict';

const sheet = document.getElementById('UsersDo');
const attempt = sheet.dataset.attempt;
const everyAnswerNeeded = sheet.dataset.check === '1';
const unsentKey = 'quorix-unsent-' + attempt;
const flagKey = 'quorix-flags-' + attempt;
const saveDelay = 1000;
const retryDelay = 5000;

const questions = [];  // {name, label, line, item} in sheet order
const byName = new Map();

function ReadStore(key) {
  try {
    return JSON.parse(localStorage.getItem(key) || '{}') || {};
  } catch (error) {
    return {};
  }
}

function WriteStore(key, value) {
  try {
    if (Object.keys(value).length === 0) localStorage.removeItem(key);
    else localStorage.setItem(key, JSON.stringify(value));
  } catch (error) {
    // A browser without storage still saves on the server.
  }
}

function FieldsOf(name) {
  const fields = sheet.elements.namedItem(name);
  if (!fields) return [];
  return fields instanceof RadioNodeList ? Array.from(fields) : [fields];
}

// A question's answer as one text: the ticked button's value, the ticked boxes'
// letters in letter order joined by ", " (the grading compares them with the stored
// answer as they come), or the typed text.
function ValueOf(name) {
  const fields = FieldsOf(name);
  if (fields.length && (fields[0].type === 'radio' || fields[0].type === 'checkbox')) {
    return fields.filter((field) => field.checked).map((field) => field.value).sort().join(', ');
  }
  return fields.length ? fields[0].value : '';
}

function Fill(name, value) {
  const fields = FieldsOf(name);
  if (fields.length && (fields[0].type === 'radio' || fields[0].type === 'checkbox')) {
    const chosen = value.split(', ');
    for (const field of fields) field.checked = chosen.includes(field.value);
  } else if (fields.length) {
    fields[0].value = value;
  }
}

function IsAnswered(name) {
  return ValueOf(name).trim() !== '';
}

// ---- The progress panel -------------------------------------------------------

// The question line of a field: the paragraph that begins with the question's number.
function LineOf(field) {
  const numbered = (element) => element && element.tagName === 'P' &&
    /^margin-top/.test(element.getAttribute('style') || '') && /^\s*\d+\./.test(element.textContent);
  let element = field.closest('p');
  if (numbered(element)) return element;
  while (element && !numbered(element)) element = element.previousElementSibling;
  return element || field;
}

function ScrollTo(question) {
  question.line.scrollIntoView({ behavior: 'smooth', block: 'center' });
  const first = FieldsOf(question.name)[0];
  if (first && first.type !== 'hidden') first.focus({ preventScroll: true });
}

function JumpLink(question, text) {
  const link = document.createElement('a');
  link.href = '#' + question.name;
  link.textContent = text;
  link.addEventListener('click', (event) => {
    event.preventDefault();
    CloseReview();
    ScrollTo(question);
  });
  return link;
}

let flags = ReadStore(flagKey);

function ShowFlag(question) {
  const flagged = Boolean(flags[question.name]);
  question.item.classList.toggle('Flagged', flagged);
  question.flag.setAttribute('aria-pressed', String(flagged));
  const count = questions.filter((q) => flags[q.name]).length;
  document.getElementById('FlaggedCount').textContent = count ? '，标记 ' + count : '';
}

function BuildProgress() {
  const list = document.getElementById('ProgressList');
  const seen = new Set();
  let section = '';
  let sectionTitle = '';  // 一、判断题
  for (const field of sheet.elements) {
    if (!/^QuestionA\d+$/.test(field.name) || seen.has(field.name)) continue;
    seen.add(field.name);
    const line = LineOf(field);
    // The section heading above the question: its numeral (一、判断题...).
    let heading = line;
    while (heading && !(heading.classList && heading.classList.contains('MainLine'))) {
      heading = heading.previousElementSibling;
    }
    const headingText = heading ? heading.textContent : '';
    if (headingText !== section) {
      section = headingText;
      sectionTitle = headingText.replace(/（.*$/, '');
      const title = document.createElement('li');
      title.className = 'Section';
      title.textContent = sectionTitle;
      list.appendChild(title);
    }
    const number = (/^\s*(\d+)\./.exec(line.textContent) || [])[1] || '?';
    const question = { name: field.name, label: sectionTitle + ' 第' + number + '题', line };
    const item = document.createElement('li');
    item.dataset.name = field.name;
    item.appendChild(JumpLink(question, number));
    const flag = document.createElement('button');
    flag.type = 'button';
    flag.className = 'Flag';
    flag.textContent = '⚑';
    flag.title = '标记待检查';
    flag.setAttribute('aria-label', '标记' + question.label);
    flag.addEventListener('click', () => {
      if (flags[question.name]) delete flags[question.name];
      else flags[question.name] = 1;
      WriteStore(flagKey, flags);
      ShowFlag(question);
    });
    item.appendChild(flag);
    list.appendChild(item);
    question.item = item;
    question.flag = flag;
    questions.push(question);
    byName.set(field.name, question);
  }
  document.getElementById('QuestionCount').textContent = String(questions.length);
  questions.forEach(ShowFlag);
}

function ShowAnswered(name) {
  const question = byName.get(name);
  if (!question) return;
  question.item.classList.toggle('Answered', IsAnswered(name));
  document.getElementById('AnsweredCount').textContent =
    String(questions.filter((q) => IsAnswered(q.name)).length);
}

// ---- Autosave -----------------------------------------------------------------

let unsent = ReadStore(unsentKey);  // name -> value not acknowledged by the server
let saving = false;
let saveTimer = null;
let closed = false;  // handed in, or refused by the server: nothing more is saved

function ShowSaveState(text, trouble) {
  const state = document.getElementById('SaveState');
  state.textContent = text;
  state.classList.toggle('Trouble', Boolean(trouble));
}

function ScheduleSave(delay) {
  clearTimeout(saveTimer);
  saveTimer = setTimeout(SaveNow, delay);
}

function SaveBody(entries) {
  const body = new URLSearchParams();
  body.append('Attempt', attempt);
  for (const [name, value] of entries) body.append(name, value);
  return body;
}

async function SaveNow() {
  if (saving || closed) return;
  const entries = Object.entries(unsent);
  if (entries.length === 0) return;
  saving = true;
  let retry = true;
  try {
    const answer = await fetch('/Save.asp', { method: 'POST', body: SaveBody(entries) });
    const reply = await answer.json().catch(() => ({}));
    if (answer.ok && reply.saved) {
      // Only what is still as it was sent is acknowledged.
      for (const [name, value] of entries) if (unsent[name] === value) delete unsent[name];
      WriteStore(unsentKey, unsent);
      ShowSaveState('已保存 ' + reply.saved);
      retry = Object.keys(unsent).length > 0;
    } else if (answer.status === 403 || answer.status === 409) {
      closed = true;
      retry = false;
      ShowSaveState(reply.refused || '答案未保存！', true);
    } else {
      ShowSaveState(reply.busy || '服务器暂时无法保存，答案已暂存在本机，稍后自动重试', true);
    }
  } catch (error) {
    ShowSaveState('网络已断开，答案已暂存在本机，联网后自动保存', true);
  }
  saving = false;
  if (retry) ScheduleSave(Object.keys(unsent).length && navigator.onLine !== false ? retryDelay : saveDelay);
}

function Changed(name) {
  if (!byName.has(name) || closed) return;
  unsent[name] = ValueOf(name);
  WriteStore(unsentKey, unsent);
  ShowSaveState('正在保存……');
  ScheduleSave(saveDelay);
}

// Called by the sheet's controls with their field name ("QuestionA" and the id); a
// practical task's upload sets its hidden field and calls it too.
function Res(name) {
  ShowAnswered(name);
  Changed(name);
}

sheet.addEventListener('input', (event) => { if (event.target.name) Res(event.target.name); });
sheet.addEventListener('change', (event) => { if (event.target.name) Res(event.target.name); });
window.addEventListener('online', () => {
  SaveNow();
  if (pendingHandIn) SendHandIn();
});
// A page closed within the second before a save still sends what it has.
window.addEventListener('pagehide', () => {
  if (!closed && Object.keys(unsent).length && navigator.sendBeacon) {
    navigator.sendBeacon('/Save.asp', SaveBody(Object.entries(unsent)));
  }
});

// The server's answers first, then what this browser had not got acknowledged.
function FillAnswers() {
  let saved = {};
  try {
    saved = JSON.parse(document.getElementById('SavedAnswers').textContent);
  } catch (error) {
    saved = {};
  }
  for (const [name, value] of Object.entries(saved)) if (byName.has(name)) Fill(name, value);
  for (const [name, value] of Object.entries(unsent)) {
    if (byName.has(name)) Fill(name, value);
    else delete unsent[name];
  }
  questions.forEach((q) => ShowAnswered(q.name));
  if (Object.keys(unsent).length) {
    ShowSaveState('正在保存……');
    ScheduleSave(0);
  } else if (Object.keys(saved).length) {
    ShowSaveState('已恢复已保存的答案');
  }
}

// ---- The hand-in --------------------------------------------------------------

let pendingHandIn = null;  // the body of a hand-in on its way: its retries send the same
let handInTries = 0;
let handInSending = false;
let handInTimer = null;

function ShowMessage(text) {
  document.getElementById('SubmitMessage').textContent = text;
}

// An alert script of a practice's refusal: the message inside alert('...').
function AlertText(script) {
  const found = /alert\('((?:[^'\\]|\\.)*)'\)/.exec(script);
  return found ? found[1].replace(/\\(.)/g, (all, c) => ({ r: '\r', n: '\n' }[c] || c)) : script;
}

function Freeze(frozen) {
  for (const field of sheet.elements) {
    if (/^QuestionA\d+$/.test(field.name)) field.disabled = frozen;
  }
  document.getElementById('SubmitSheet').disabled = frozen;
}

function HandIn(timedOut) {
  if (pendingHandIn) return;
  const body = new URLSearchParams();
  body.append('Attempt', attempt);
  body.append('TimeOutDo', timedOut ? '1' : '0');
  for (const question of questions) body.append(question.name, ValueOf(question.name));
  pendingHandIn = body;
  handInTries = 0;
  closed = true;  // the hand-in carries every answer
  clearTimeout(saveTimer);
  Freeze(true);
  ShowMessage(timedOut ? '考试时间到，正在自动交卷……' : '正在交卷……');
  SendHandIn();
}

async function SendHandIn() {
  clearTimeout(handInTimer);
  if (!pendingHandIn || handInSending) return;
  handInSending = true;
  handInTries += 1;
  let again = false;
  try {
    const answer = await fetch(sheet.action, { method: 'POST', body: pendingHandIn });
    if (answer.redirected) {
      WriteStore(unsentKey, {});
      WriteStore(flagKey, {});
      location.href = answer.url;
      return;
    }
    const text = await answer.text();
    if (answer.ok) {
      // A refusal of the site is final for this hand-in; the sheet is open again.
      const type = answer.headers.get('Content-Type') || '';
      ShowMessage(type.startsWith('text/html') ? AlertText(text) : text);
      pendingHandIn = null;
      closed = false;
      Freeze(false);
      if (text === '考试时间已过，答卷未被接受！') Freeze(true);
    } else {
      again = true;
      ShowMessage((answer.status === 503 ? text : '交卷暂时无法完成') +
                  '（第' + handInTries + '次，稍后自动重试）');
    }
  } catch (error) {
    again = true;
    ShowMessage('网络已断开，交卷未送达，答案已暂存在本机；联网后自动重试（第' + handInTries + '次）');
  } finally {
    handInSending = false;
  }
  if (again) handInTimer = setTimeout(SendHandIn, Math.min(3000 * handInTries, 15000));
}
// ---- The review step ----------------------------------------------------------

function CloseReview() {
  document.getElementById('Review').hidden = true;
}

function OpenReview() {
  const open = questions.filter((q) => !IsAnswered(q.name));
  const flagged = questions.filter((q) => flags[q.name]);
  const list = document.getElementById('ReviewList');
  list.textContent = '';
  const addItem = (question, note) => {
    const item = document.createElement('li');
    item.appendChild(JumpLink(question, question.label));
    item.append(note);
    list.appendChild(item);
  };
  open.forEach((q) => addItem(q, flags[q.name] ? '（未作答，已标记）' : '（未作答）'));
  flagged.filter((q) => IsAnswered(q.name)).forEach((q) => addItem(q, '（已标记）'));
  const blocked = everyAnswerNeeded && open.length > 0;
  let summary;
  if (blocked) summary = '本考试要求每题都作答，还有' + open.length + '题未作答，请完成后再交卷：';
  else if (open.length) summary = '还有' + open.length + '题未作答，交卷后不能再修改。确定交卷吗？';
  else summary = '全部' + questions.length + '题均已作答，交卷后不能再修改。确定交卷吗？';
  document.getElementById('ReviewSummary').textContent = summary;
  document.getElementById('ReviewConfirm').hidden = blocked;
  document.getElementById('Review').hidden = false;
  document.getElementById(blocked ? 'ReviewBack' : 'ReviewConfirm').focus();
}

document.getElementById('SubmitSheet').addEventListener('click', OpenReview);
document.getElementById('ReviewBack').addEventListener('click', CloseReview);
document.getElementById('ReviewConfirm').addEventListener('click', () => {
  CloseReview();
  HandIn(false);
});
document.addEventListener('keydown', (event) => {
  if (event.key === 'Escape') CloseReview();
});
// Enter in a text box never hands the sheet in; nothing submits the form but the review.
sheet.addEventListener('keydown', (event) => {
  if (event.key === 'Enter' && event.target.tagName === 'INPUT') event.preventDefault();
});
sheet.addEventListener('submit', (event) => event.preventDefault());

// ---- The countdown ------------------------------------------------------------

function StartCountDown() {
  const shown = document.getElementById('CountDown');
  const secondsLeft = Number(sheet.dataset.secondsLeft);
  if (!shown || !(secondsLeft >= 0)) return;
  const end = Date.now() + secondsLeft * 1000;
  const warning = document.getElementById('TimeWarning');
  const warned = new Set();
  const warn = (limit, text) => {
    if (warned.has(limit)) return;
    warned.add(limit);
    warning.textContent = text;
    warning.hidden = false;
  };
  const tick = () => {
    const left = Math.max(0, Math.ceil((end - Date.now()) / 1000));
    const minutes = Math.floor(left / 60);
    shown.textContent = String(minutes).padStart(2, '0') + ':' + String(left % 60).padStart(2, '0');
    shown.parentElement.classList.toggle('Hurry', left <= 60);
    if (left <= 60 && left > 0) warn(60, '还剩不到1分钟，时间到时答卷将自动提交。');
    else if (left <= 300 && left > 60) warn(300, '还剩不到5分钟，请检查答案。');
    if (left === 0) {
      clearInterval(timer);
      CloseReview();
      HandIn(true);
    }
  };
  const timer = setInterval(tick, 1000);
  tick();
}

BuildProgress();
FillAnswers();
StartCountDown();
