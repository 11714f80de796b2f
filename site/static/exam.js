// The answer sheet's page script: the progress panel that Res() keeps, the countdown
// that hands the sheet in by itself when the time is up (TimeOutDo 1), and the
// submission, whose refusal message is shown on the page.
'use strict';

const sheet = document.getElementById('UsersDo');
const progressItems = new Map();  // answer field name -> its entry in the panel

// Whether a question has an answer: a ticked box or button, or a non-blank text.
function IsAnswered(name) {
  const fields = sheet.elements.namedItem(name);
  if (!fields) return false;
  const list = fields instanceof RadioNodeList ? Array.from(fields) : [fields];
  return list.some((field) =>
    field.type === 'radio' || field.type === 'checkbox' ? field.checked : field.value.trim() !== '');
}

// Called by the sheet's controls with their field name ("QuestionA" and the id).
function Res(name) {
  const item = progressItems.get(name);
  if (!item) return;
  item.classList.toggle('Answered', IsAnswered(name));
  document.getElementById('AnsweredCount').textContent =
    String(document.querySelectorAll('#ProgressList li.Answered').length);
}

function BuildProgress() {
  const list = document.getElementById('ProgressList');
  const names = [];
  for (const field of sheet.elements) {
    if (/^QuestionA\d+$/.test(field.name) && !names.includes(field.name)) names.push(field.name);
  }
  names.forEach((name, index) => {
    const item = document.createElement('li');
    const link = document.createElement('a');
    link.href = '#';
    link.textContent = String(index + 1);
    link.addEventListener('click', (event) => {
      event.preventDefault();
      const target = document.getElementById(name);
      if (target) target.scrollIntoView({ behavior: 'smooth', block: 'center' });
    });
    item.dataset.name = name;
    item.appendChild(link);
    list.appendChild(item);
    progressItems.set(name, item);
  });
  document.getElementById('QuestionCount').textContent = String(names.length);
  names.forEach(Res);
}

// Typing does not click: keep the panel in step with every change.
sheet.addEventListener('input', (event) => { if (event.target.name) Res(event.target.name); });
sheet.addEventListener('change', (event) => { if (event.target.name) Res(event.target.name); });

let submitting = false;

function ShowMessage(text) {
  document.getElementById('SubmitMessage').textContent = text;
}

// An alert script of a practice's refusal: the message inside alert('...').
function AlertText(script) {
  const found = /alert\('((?:[^'\\]|\\.)*)'\)/.exec(script);
  return found ? found[1].replace(/\\(.)/g, (all, c) => ({ r: '\r', n: '\n' }[c] || c)) : script;
}

// The sheet's fields. The boxes of a multiple choice go in the order of their
// letters: the grading compares the letters with the stored answer as they come, and
// shuffled options would otherwise send them in the order they stand on the page.
function SheetAnswers() {
  const body = new URLSearchParams(new FormData(sheet));
  const boxes = new Set(Array.from(sheet.querySelectorAll('input[type="checkbox"]'), (box) => box.name));
  for (const name of boxes) {
    const letters = body.getAll(name).sort();
    body.delete(name);
    for (const letter of letters) body.append(name, letter);
  }
  return body;
}

async function HandIn(timedOut) {
  if (submitting) return;
  if (!timedOut) {
    const open = progressItems.size - document.querySelectorAll('#ProgressList li.Answered').length;
    if (open > 0 && !window.confirm('还有' + open + '题未作答，确定交卷吗？')) return;
  }
  submitting = true;
  const button = document.getElementById('SubmitSheet');
  button.disabled = true;
  document.getElementById('TimeOutDo').value = timedOut ? '1' : '0';
  ShowMessage(timedOut ? '考试时间到，正在自动交卷……' : '正在交卷……');
  // Only a hand-in that did not reach the site is tried again; an answer of the site
  // (a refusal) is final.
  let unanswered = false;
  try {
    const answer = await fetch(sheet.action, { method: 'POST', body: SheetAnswers() });
    if (answer.redirected) {
      location.href = answer.url;
      return;
    }
    const text = await answer.text();
    const type = answer.headers.get('Content-Type') || '';
    unanswered = !answer.ok;
    ShowMessage(answer.ok ? (type.startsWith('text/html') ? AlertText(text) : text)
                          : '交卷暂时无法完成，请稍后再试。');
  } catch (error) {
    unanswered = true;
    ShowMessage('无法连接服务器，请稍后再试。');
  }
  submitting = false;
  button.disabled = false;
  // A timed hand-in that did not reach the site is tried again shortly.
  if (timedOut && unanswered) setTimeout(() => HandIn(true), 3000);
}

sheet.addEventListener('submit', (event) => {
  event.preventDefault();
  HandIn(false);
});

function StartCountDown() {
  const shown = document.getElementById('CountDown');
  const secondsLeft = Number(sheet.dataset.secondsLeft);
  if (!shown || !(secondsLeft >= 0)) return;
  const end = Date.now() + secondsLeft * 1000;
  const tick = () => {
    const left = Math.max(0, Math.ceil((end - Date.now()) / 1000));
    const minutes = Math.floor(left / 60);
    shown.textContent = String(minutes).padStart(2, '0') + ':' + String(left % 60).padStart(2, '0');
    shown.parentElement.classList.toggle('Hurry', left <= 60);
    if (left === 0) {
      clearInterval(timer);
      HandIn(true);
    }
  };
  const timer = setInterval(tick, 1000);
  tick();
}

BuildProgress();
StartCountDown();
