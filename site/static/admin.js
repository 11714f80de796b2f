// The administration frame's script. SetRContent loads a list or form page into a
// region (the navigation bar of the lists calls it too); the loaded fragments carry no
// script of their own, so their forms and buttons are handled here by delegation:
//   form[data-load]  reloads the region with the form's fields as the query;
//   form[data-post]  posts the form (with the login's CsrfToken) and shows the answer;
//                    data-html posts it as it stands (files too, and the button pressed)
//                    and puts the answer's markup into its [data-result];
//                    data-paragraphs names the text boxes sent as paragraphs;
//                    data-reload reloads the region after the post;
//                    data-confirm asks first;
//   [data-delete]    posts to its address after a confirmation (data-confirm, if any);
//   [data-check-all] ticks every box of its form.
'use strict';

function LoginPage(answer) {
  return answer.redirected && new URL(answer.url).pathname.toLowerCase() === '/admin/login.asp';
}

async function SetRContent(id, url) {
  const region = document.getElementById(id);
  try {
    const answer = await fetch(url);
    if (LoginPage(answer)) {
      location.href = '/admin/Login.asp';
      return;
    }
    region.innerHTML = answer.ok ? await answer.text()
                                 : '<p class="Message">页面暂时无法打开，请稍后再试。</p>';
    region.dataset.url = url;
    ShowDrawFields(region);
  } catch (error) {
    region.innerHTML = '<p class="Message">无法连接服务器，请稍后再试。</p>';
  }
}

function CsrfToken() {
  return document.getElementById('MainRight').dataset.csrfToken || '';
}

// A text box's lines as the paragraphs of a rich-text editor, with the characters
// that mean markup written as entities, as the question form expects them.
function AsParagraphs(text) {
  const escape = (line) => line.replace(/>/g, '&gt;').replace(/</g, '&lt;')
    .replace(/"/g, '&quot;').replace(/'/g, '&#39;').replace(/\t/g, '&nbsp;');
  return text.split(/\r?\n/).map((line) => '<p>' + escape(line) + '</p>').join('\r\n');
}

async function Post(url, body) {
  if (!body.has('CsrfToken')) body.append('CsrfToken', CsrfToken());
  const answer = await fetch(url, { method: 'POST', body });
  if (LoginPage(answer)) {
    location.href = '/admin/Login.asp';
    return null;
  }
  // A refusal (400, 403, 404, 429...) comes with its message as plain text.
  const plain = (answer.headers.get('Content-Type') || '').startsWith('text/plain');
  const told = answer.ok || (plain && answer.status < 500) || [403, 404, 429].includes(answer.status);
  return told ? answer.text() : '操作暂时无法完成，请稍后再试。';
}

// A form posted as it stands, for answers that are markup of the site's own (a preview).
async function PostMarkup(form, submitter) {
  const body = new FormData(form);
  if (!body.has('CsrfToken')) body.append('CsrfToken', CsrfToken());
  if (submitter && submitter.name) body.set(submitter.name, submitter.value);
  const answer = await fetch(form.getAttribute('action'), { method: 'POST', body });
  if (LoginPage(answer)) {
    location.href = '/admin/Login.asp';
    return;
  }
  const result = form.querySelector('[data-result]');
  result.innerHTML = answer.ok ? await answer.text()
                               : '<p class="Message">操作暂时无法完成，请稍后再试。</p>';
}

// Shows a message in the fragment's message line (after a reload, in the new one).
function ShowMessage(region, form, text) {
  const line = (form && form.isConnected && form.querySelector('[data-message]')) ||
    region.querySelector('[data-message]');
  if (!line) return;
  line.textContent = text;
  line.classList.toggle('Done', /成功/.test(text));
}

async function Reload(region) {
  if (region.dataset.url) await SetRContent(region.id, region.dataset.url);
}

document.addEventListener('submit', async (event) => {
  const form = event.target;
  const region = form.closest('#MainRight');
  if (!region) return;
  if (form.hasAttribute('data-load')) {
    event.preventDefault();
    const query = new URLSearchParams(new FormData(form)).toString();
    SetRContent(region.id, form.getAttribute('action') + '?' + query);
    return;
  }
  if (!form.hasAttribute('data-post')) return;
  event.preventDefault();
  if (form.dataset.confirm && !window.confirm(form.dataset.confirm)) return;
  if (form.hasAttribute('data-html')) {
    const buttons = form.querySelectorAll('button[type="submit"]');
    for (const button of buttons) button.disabled = true;
    try {
      await PostMarkup(form, event.submitter);
    } catch (error) {
      ShowMessage(region, form, '无法连接服务器，请稍后再试。');
    } finally {
      for (const button of buttons) button.disabled = false;
    }
    return;
  }
  const body = new URLSearchParams(new FormData(form));
  for (const name of (form.dataset.paragraphs || '').split(' ').filter(Boolean)) {
    body.set(name, AsParagraphs(body.get(name) || ''));
  }
  const button = form.querySelector('button[type="submit"]');
  if (button) button.disabled = true;
  try {
    const text = await Post(form.getAttribute('action'), body);
    if (text === null) return;
    if (form.hasAttribute('data-reload')) await Reload(region);
    ShowMessage(region, form, text);
  } catch (error) {
    ShowMessage(region, form, '无法连接服务器，请稍后再试。');
  } finally {
    if (button) button.disabled = false;
  }
});

document.addEventListener('click', async (event) => {
  const button = event.target.closest('[data-delete]');
  if (!button) return;
  const region = button.closest('#MainRight');
  if (!window.confirm(button.dataset.confirm || '确定删除这道试题吗？')) return;
  try {
    const text = await Post(button.dataset.delete, new URLSearchParams());
    if (text === null) return;
    await Reload(region);
    ShowMessage(region, null, text);
  } catch (error) {
    ShowMessage(region, null, '无法连接服务器，请稍后再试。');
  }
});

document.addEventListener('change', (event) => {
  const target = event.target;
  if (target.matches('[data-check-all]')) {
    for (const box of target.form.querySelectorAll('input[name="QuestionId"]')) {
      box.checked = target.checked;
    }
  }
  if (target.matches('[data-unlock]')) {
    const locked = target.form.querySelector('[data-locked]');
    if (locked) locked.disabled = !target.checked;
  }
  if (target.name === 'Paper_Type' || target.name === 'Paper_ExamType') {
    ShowDrawFields(target.closest('#MainRight'));
  }
});

// The paper form shows the count fields of the chosen drawing and the classes only
// for an exam bound to classes.
function ShowDrawFields(region) {
  const form = region && region.querySelector('.PaperForm');
  if (!form) return;
  const drawType = form.querySelector('input[name="Paper_Type"]:checked');
  for (const part of form.querySelectorAll('[data-draw]')) {
    part.hidden = !drawType || part.dataset.draw !== drawType.value;
  }
  const examType = form.querySelector('select[name="Paper_ExamType"]');
  const classes = form.querySelector('[data-classes]');
  if (examType && classes) classes.hidden = examType.value !== '1';
}
