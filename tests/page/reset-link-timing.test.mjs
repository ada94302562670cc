// Reset links the shell hands over at awkward moments: while the page is still booting (its
// listeners being set up one after another), and while a login is on its way to the service.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readModal, pressModalButton, isShown } from './support/harness.mjs';
import { startSecuredPage } from './support/secured-page.mjs';
import { fastHash, reboot, submitLogin } from '../support/session-page.mjs';

const PROJECT = 'demo-reset-link-timing';
const PW = 'pw-timing-1';
let secured;
let ui;

before(async () => {
  secured = await startSecuredPage({ projectId: PROJECT });
  await secured.seed([
    ['clinics/c1', { name: 'Clinic One' }],
    ['users/u1', { email: 'doc@timing.test', passwordHash: await fastHash(PW), role: 'Clinic Admin', name: 'Doc', clinicId: 'c1' }],
  ]);
  ui = await secured.openPage();
});
after(async () => {
  await ui?.close();
  await secured?.stop();
});

const dialog = () => ui.page.evaluate(() => ({
  open: !document.getElementById('resetOverlay').classList.contains('hidden'),
  email: document.getElementById('resetEmail').value,
  token: document.getElementById('resetToken').value,
}));

// Presses Login with the service's answer held; resolves once the request is out, with the release.
async function loginHeld(email, password) {
  let release;
  const held = new Promise((r) => { release = r; });
  await ui.page.route('**/login', async (route) => { await held; await route.continue(); });
  await ui.page.fill('#loginEmail', email);
  await ui.page.fill('#loginPassword', password);
  const requested = ui.page.waitForRequest('**/login');
  await ui.page.click('#loginSubmitBtn');
  await requested;
  return release;
}

test('a link handed over mid-login: the dialog does not stay over the dashboard, the user is told', async () => {
  await reboot(ui.page, ui.baseUrl);
  const release = await loginHeld('doc@timing.test', PW);
  try {
    await ui.stub.emit('reset-link', { email: 'ann@x.org', token: 'tok-login' });
    assert.equal((await dialog()).open, true, 'signed out so far: the dialog opens');
    release();
    await ui.page.waitForFunction(() => !document.getElementById('userBar').classList.contains('hidden'), null, { timeout: 30000 });
    const m = await readModal(ui.page, { timeout: 30000 });
    assert.deepEqual([m.title, m.message], ['Log out first', 'A password reset link was opened. Log out, then open the link from the email again.']);
    await pressModalButton(ui.page, 'OK');
    assert.deepEqual(await dialog(), { open: false, email: '', token: '' });
    assert.equal(await isShown(ui.page, 'authScreen'), false);
  } finally {
    release();
    await ui.page.unroute('**/login');
  }
});

test('a link handed over during a login that fails keeps its dialog for the login card', async () => {
  await reboot(ui.page, ui.baseUrl);
  const release = await loginHeld('doc@timing.test', 'wrong-password');
  try {
    await ui.stub.emit('reset-link', { email: 'ann@x.org', token: 'tok-fail' });
    release();
    const m = await readModal(ui.page, { timeout: 30000 });
    assert.equal(m.title, 'Login failed');
    await pressModalButton(ui.page, 'OK');
    assert.deepEqual(await dialog(), { open: true, email: 'ann@x.org', token: 'tok-fail' });
  } finally {
    release();
    await ui.page.unroute('**/login');
  }
});

test('a link handed over while the page boots opens the reset dialog once the boot is done', async () => {
  // Last in this file: the script stays with the browser context. The dashboard's backend
  // subscription is held, so the boot waits there until released.
  await ui.context.addInitScript(() => {
    const inner = window.orvaneBridge;
    if (!inner) return;
    window.orvaneBridge = Object.freeze({
      invoke: inner.invoke,
      listen(event, handler) {
        const subscribed = inner.listen(event, handler);
        if (event !== 'python-message') return subscribed;
        return new Promise((resolve) => { window.__releaseBoot = () => resolve(subscribed); });
      },
    });
  });
  await ui.page.goto('about:blank');
  await ui.page.goto(ui.baseUrl);
  await ui.page.waitForFunction(() => typeof window.__releaseBoot === 'function');
  assert.equal(await ui.page.evaluate(() => document.body.dataset.boot), undefined, 'still booting');
  await ui.stub.emit('reset-link', { email: 'ann@x.org', token: 'tok-boot' });
  await ui.page.evaluate(() => window.__releaseBoot());
  await ui.page.waitForSelector('body[data-boot]', { state: 'attached' });
  assert.deepEqual(await dialog(), { open: true, email: 'ann@x.org', token: 'tok-boot' });
  await ui.page.click('#resetCancelBtn');
});
