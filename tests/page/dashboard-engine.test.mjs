// The engine the speech backend names, in Chromium, signed in the secured mode: the footer's
// credit and the model box follow the backend's `engine` message (emitted through the bridge
// stub as the shell relays it), claim nothing before it or after the backend has ended, and the
// model choice survives an engine that has no sizes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { pressModalButton, isModalOpen, readModal } from './support/harness.mjs';
import { startSecuredPage } from './support/secured-page.mjs';
import { fastHash, reboot, submitLogin } from '../support/session-page.mjs';
import { dashboardView, emitMessage, invokedNames } from './support/dashboard-page.mjs';

const PROJECT = 'demo-dashboard-engine';
const PW = 'pw-dash-engine';
let secured;
let ui;

before(async () => {
  secured = await startSecuredPage({ projectId: PROJECT });
  await secured.seed([
    ['clinics/c1', { name: 'Clinic One' }],
    ['users/doc1', { email: 'doc@c1.test', passwordHash: await fastHash(PW), clinicId: 'c1', role: 'Doctor', name: 'Dr One' }],
  ]);
  ui = await secured.openPage();
});
after(async () => {
  await ui?.close();
  await secured?.stop();
});

const emit = (msg) => emitMessage(ui.page, msg);

async function freshLogin() {
  await ui.page.evaluate(() => localStorage.clear());
  await reboot(ui.page, ui.baseUrl);
  const r = await submitLogin(ui.page, 'doc@c1.test', PW);
  assert.equal(r.signedIn, true);
  await ui.page.evaluate(() => { window.__bridgeStub.calls.length = 0; });
}

async function logout() {
  await ui.page.click('#logoutBtn');
  await pressModalButton(ui.page, 'Logout');
  await ui.page.waitForSelector('#authScreen:not(.hidden)');
}

// What a user sees of the engine: the footer and the model box's visible text.
function engineShown() {
  return ui.page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const shown = (id) => $(id).offsetParent !== null;
    const box = $('modelSelect').closest('.card');
    return {
      footer: $('appFooter').innerText.trim(),
      sizes: shown('modelSelect') && shown('modelHint'),
      engine: shown('engineField') ? $('engineName').innerText : null,
      box: box.innerText,
    };
  });
}

test('the footer and the model box follow the engine the backend names', async () => {
  await freshLogin();
  let v = await engineShown();
  assert.equal(v.footer, 'Tarnwick', 'nothing is claimed before the backend has said');
  assert.equal(v.sizes, true, 'the model list can be chosen from before the backend has said');
  assert.equal(v.engine, null);

  const cases = [
    { msg: { name: 'PocketSphinx', model_sizes: false }, footer: 'Tarnwick · Powered by PocketSphinx', sizes: false, engine: 'PocketSphinx' },
    { msg: { name: 'Whisper (whisper-cli)', model_sizes: true }, footer: 'Tarnwick · Powered by Whisper (whisper-cli)', sizes: true, engine: null },
    { msg: { name: 'gpt-4o-transcribe at api.example', model_sizes: false }, footer: 'Tarnwick · Powered by gpt-4o-transcribe at api.example', sizes: false, engine: 'gpt-4o-transcribe at api.example' },
    { msg: { name: '', model_sizes: false }, footer: 'Tarnwick', sizes: false, engine: 'Not configured' },
    // Outside input: markup stays text, a name that is not text names nothing, and only true
    // counts as using sizes.
    { msg: { name: '  <b>Bold</b> ', model_sizes: 'yes' }, footer: 'Tarnwick · Powered by <b>Bold</b>', sizes: false, engine: '<b>Bold</b>' },
    { msg: { name: 42, model_sizes: true }, footer: 'Tarnwick', sizes: true, engine: null },
    { msg: { model_sizes: false }, footer: 'Tarnwick', sizes: false, engine: 'Not configured' },
  ];
  for (const c of cases) {
    await emit({ type: 'engine', ...c.msg });
    v = await engineShown();
    const label = JSON.stringify(c.msg);
    assert.equal(v.footer, c.footer, label);
    assert.equal(v.sizes, c.sizes, label);
    assert.equal(v.engine, c.engine, label);
    assert.equal(v.box.includes('Whisper model'), c.sizes, `${label}: the size list's label only with the sizes`);
    assert.equal(v.box.includes('tiny 75 MB'), c.sizes, `${label}: the download sizes only with the sizes`);
    assert.equal(v.box.includes('Speech engine'), !c.sizes, `${label}: the engine's own line without the sizes`);
  }
  assert.equal(await isModalOpen(ui.page), false);
  assert.deepEqual(await invokedNames(ui.page), [], 'the engine message sends nothing back');
});

test('the model choice is kept while an engine without sizes hides the list', async () => {
  await freshLogin();
  await emit({ type: 'engine', name: 'Whisper (whisper-cli)', model_sizes: true });
  await ui.page.selectOption('#modelSelect', 'small');
  assert.deepEqual(await ui.page.evaluate(() => window.__bridgeStub.calls), [{ name: 'set_model', args: { model: 'small' } }]);
  await emit({ type: 'model_selection', model: 'small' });
  await emit({ type: 'model_loaded' });

  await emit({ type: 'engine', name: 'PocketSphinx', model_sizes: false });
  assert.equal((await engineShown()).sizes, false);
  // The backend's own choice still reaches the hidden list, as ever.
  await emit({ type: 'model_selection', model: 'medium' });
  assert.equal((await dashboardView(ui.page)).model, 'medium');

  await emit({ type: 'engine', name: 'Whisper (whisper-cli)', model_sizes: true });
  assert.equal((await engineShown()).sizes, true);
  assert.equal((await dashboardView(ui.page)).model, 'medium', 'a later engine with sizes gets the choice back');
  // And the list asks before switching from it, as before.
  await ui.page.selectOption('#modelSelect', 'large');
  assert.equal((await readModal(ui.page)).message, 'Switch from "medium" to "large"?\nThis will re-download / reload the model.');
  await pressModalButton(ui.page, 'Cancel');
  assert.deepEqual(await invokedNames(ui.page), ['set_model'], 'only the first choice was sent');
});

test('without sizes to choose, Reload has the backend read its configuration again', async () => {
  await freshLogin();
  await emit({ type: 'engine', name: '', model_sizes: false });
  await ui.page.click('#engineReloadBtn');
  assert.deepEqual(await ui.page.evaluate(() => window.__bridgeStub.calls), [{ name: 'reload_model', args: {} }]);
  assert.equal(await isModalOpen(ui.page), false);
  await emit({ type: 'engine', name: 'Whisper (whisper-cli)', model_sizes: true });
  assert.equal(await ui.page.isVisible('#engineReloadBtn'), false, 'with sizes, choosing the model again reloads');
});

test('the engine survives a logout with the backend, and is forgotten when the backend ends', async () => {
  await freshLogin();
  await emit({ type: 'engine', name: 'PocketSphinx', model_sizes: false });
  await emit({ type: 'model_loaded' });
  await logout();
  const r = await submitLogin(ui.page, 'doc@c1.test', PW);
  assert.equal(r.signedIn, true);
  assert.equal((await engineShown()).footer, 'Tarnwick · Powered by PocketSphinx', 'the backend still runs after a logout');

  await ui.page.evaluate(() => window.__bridgeStub.emit('python-terminated', { code: 3, stderr: 'gone' }));
  assert.equal((await readModal(ui.page)).title, 'Backend Crashed');
  await pressModalButton(ui.page);
  const v = await engineShown();
  assert.equal(v.footer, 'Tarnwick', 'no backend runs: nothing is claimed');
  assert.equal(v.sizes, true);
  assert.equal(v.engine, null);
});
