// Forgot password and the reset dialog against a loopback double of the password-reset service.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { launchPage, readModal, dismissModal, isShown, isModalOpen } from './support/harness.mjs';
import { startResetServiceDouble } from '../support/reset-service-double.mjs';
import { startHttpServer } from './support/harness.mjs';
import { reboot } from '../support/session-page.mjs';

const TOKEN = 'tok+en/42';
let svc;
let ui;

before(async () => {
  svc = await startResetServiceDouble({ validToken: TOKEN });
  // Trailing slashes on the setting are dropped before a path is added.
  ui = await launchPage({ config: { page: { PASSWORD_RESET_SERVICE_URL: `${svc.url}//` } } });
});
after(async () => {
  await ui?.close();
  await svc?.close();
});
beforeEach(() => svc.reset());

const overlayState = (page) => page.evaluate(() => ({
  open: !document.getElementById('resetOverlay').classList.contains('hidden'),
  ariaHidden: document.getElementById('resetOverlay').getAttribute('aria-hidden'),
  email: document.getElementById('resetEmail').value,
  token: document.getElementById('resetToken').value,
  newPassword: document.getElementById('resetNewPassword').value,
  confirm: document.getElementById('resetConfirmPassword').value,
  focus: document.activeElement && document.activeElement.id,
  address: location.pathname + location.search + location.hash,
}));

async function openLink(path) {
  await reboot(ui.page, ui.baseUrl, path);
  return overlayState(ui.page);
}

test('reset links open the dialog in both forms and leave the address without parameters', async () => {
  const enc = encodeURIComponent;
  for (const path of [
    `/#/reset-password?email=${enc(' ann@x.org ')}&token=${enc(TOKEN)}`,
    `/?email=${enc('ann@x.org')}&token=${enc(TOKEN)}#/reset-password`,
  ]) {
    const s = await openLink(path);
    assert.deepEqual(s, {
      open: true, ariaHidden: 'false', email: 'ann@x.org', token: TOKEN, newPassword: '', confirm: '',
      focus: 'resetNewPassword', address: '/',
    }, path);
    assert.equal(await ui.page.evaluate(() => document.getElementById('resetEmail').readOnly), true);
  }
});

test('links that are not complete reset links open nothing', async () => {
  for (const path of ['/#/reset-password?email=ann@x.org', '/#/reset-password?email=ann@x.org&token=', '/?email=a@x.org&token=t#/login', '/']) {
    const s = await openLink(path);
    assert.equal(s.open, false, path);
  }
});

async function fillReset(newPassword, confirm = newPassword) {
  await ui.page.fill('#resetNewPassword', newPassword);
  await ui.page.fill('#resetConfirmPassword', confirm);
  await ui.page.click('#resetSubmitBtn');
}

test('the new password must have 4 characters and match its confirmation; nothing is sent before', async () => {
  await openLink(`/#/reset-password?email=ann@x.org&token=${encodeURIComponent(TOKEN)}`);
  await fillReset('abc');
  assert.deepEqual(await dismissModal(ui.page), {
    icon: '⚠', title: 'Password too short', message: 'Please enter a password with at least 4 characters.',
    buttons: [{ label: 'OK', primary: true }], wide: false, grid: false,
  });
  await fillReset('abcd', 'abce');
  const m = await dismissModal(ui.page);
  assert.deepEqual([m.title, m.message], ['Passwords do not match', 'Please make sure both password fields match.']);
  assert.equal((await overlayState(ui.page)).open, true, 'the dialog stays open');
  assert.equal(svc.requests.length, 0);
});

test('a 4-character password is sent and, on success, the login card is prepared', async () => {
  await openLink(`/#/reset-password?email=ann@x.org&token=${encodeURIComponent(TOKEN)}`);
  await fillReset('abcd');
  const m = await dismissModal(ui.page);
  assert.deepEqual([m.icon, m.title, m.message], ['ℹ', 'Password updated', 'Your password was updated. You can now log in with your new password.']);
  assert.deepEqual(svc.posts('/reset-password').map((r) => [r.headers['content-type'], r.body]), [
    ['application/json', { email: 'ann@x.org', token: TOKEN, newPassword: 'abcd' }],
  ]);
  const s = await overlayState(ui.page);
  assert.deepEqual([s.open, s.ariaHidden, s.email, s.token, s.newPassword, s.confirm], [false, 'true', '', '', '', '']);
  assert.deepEqual(await ui.page.evaluate(() => [loginEmail.value, loginPassword.value, document.activeElement.id]), ['ann@x.org', '', 'loginPassword']);
  assert.equal(await ui.page.evaluate(() => document.getElementById('resetSubmitBtn').disabled), false);
});

test('failed resets keep the dialog open and say why', async () => {
  const cases = [
    ['success status with ok false', { status: 200, body: { ok: false, error: 'Token already used' } }, 'Token already used'],
    ['error status with a reason', { status: 400, body: { ok: false, error: 'This reset link has expired.' } }, 'This reset link has expired.'],
    ['error status without a reason', { status: 500, body: {} }, 'Reset failed'],
    ['an unreadable answer', { status: 502, raw: '<html>bad gateway</html>' }, 'Reset failed'],
    ['ok true with an error status', { status: 500, body: { ok: true } }, 'Reset failed'],
  ];
  for (const [name, answer, message] of cases) {
    svc.respondWith('/reset-password', answer);
    await openLink(`/#/reset-password?email=ann@x.org&token=${encodeURIComponent(TOKEN)}`);
    await fillReset('abcd');
    const m = await dismissModal(ui.page);
    assert.deepEqual([m.icon, m.title, m.message], ['✖', 'Reset failed', message], name);
    const s = await overlayState(ui.page);
    assert.equal(s.open, true, name);
    assert.equal(await ui.page.evaluate(() => document.getElementById('resetSubmitBtn').disabled), false, name);
  }
});

test('a service that cannot be reached gives "Reset failed" with the failure\'s message', async () => {
  const gone = await startHttpServer((req, res) => res.end());
  await gone.close(); // a port where nothing listens any more
  const offline = await launchPage({ config: { page: { PASSWORD_RESET_SERVICE_URL: gone.url } }, path: `/#/reset-password?email=a@x.org&token=t` });
  try {
    await offline.page.fill('#resetNewPassword', 'abcd');
    await offline.page.fill('#resetConfirmPassword', 'abcd');
    await offline.page.click('#resetSubmitBtn');
    let m = await dismissModal(offline.page);
    assert.equal(m.title, 'Reset failed');
    assert.equal(m.message, 'Failed to fetch');
    assert.equal(await isShown(offline.page, 'resetOverlay'), true);
    await offline.page.click('#resetCancelBtn');

    await offline.page.fill('#loginEmail', 'a@x.org');
    await offline.page.click('#forgotPasswordBtn');
    m = await dismissModal(offline.page);
    assert.deepEqual([m.icon, m.title, m.message], ['✖', 'Reset failed', 'Failed to fetch']);
    assert.equal(await offline.page.evaluate(() => document.getElementById('forgotPasswordBtn').disabled), false);
  } finally {
    await offline.close();
  }
});

test('a dialog with the link information removed reports a broken link and closes', async () => {
  await openLink(`/#/reset-password?email=ann@x.org&token=${encodeURIComponent(TOKEN)}`);
  await ui.page.evaluate(() => { document.getElementById('resetToken').value = '  '; });
  await fillReset('abcd');
  const m = await dismissModal(ui.page);
  assert.deepEqual([m.icon, m.title, m.message], ['✖', 'Invalid link', 'This reset link is missing required information. Please request a new reset link.']);
  assert.equal((await overlayState(ui.page)).open, false);
  assert.equal(svc.requests.length, 0);
});

test('Cancel and a click on the dimmed area close the dialog; a click inside does not', async () => {
  const link = `/#/reset-password?email=ann@x.org&token=${encodeURIComponent(TOKEN)}`;
  await openLink(link);
  await ui.page.fill('#resetNewPassword', 'half');
  await ui.page.click('#resetCancelBtn');
  let s = await overlayState(ui.page);
  assert.deepEqual([s.open, s.ariaHidden, s.email, s.token, s.newPassword], [false, 'true', '', '', '']);

  await openLink(link);
  await ui.page.click('#resetTitle');
  assert.equal((await overlayState(ui.page)).open, true);
  await ui.page.mouse.click(5, 5);
  s = await overlayState(ui.page);
  assert.equal(s.open, false);
});

test('Forgot password: needs an e-mail, sends it trimmed and always says to check the inbox', async () => {
  await reboot(ui.page, ui.baseUrl);
  await ui.page.click('#forgotPasswordBtn');
  let m = await dismissModal(ui.page);
  assert.deepEqual([m.icon, m.title, m.message], ['⚠', 'Email required', 'Enter your email address above, then tap Forgot password again.']);
  assert.equal(svc.requests.length, 0, 'nothing is sent without an e-mail');

  const CHECK = 'If an account exists for this email, a password reset link has been sent. Please check your inbox (and spam folder).';
  for (const answer of [null, { status: 500, body: { ok: false, error: 'boom' } }, { status: 404, raw: 'nope' }]) {
    svc.reset();
    if (answer) svc.respondWith('/forgot-password', answer);
    await ui.page.fill('#loginEmail', '  ann@x.org ');
    await ui.page.click('#forgotPasswordBtn');
    m = await dismissModal(ui.page);
    assert.deepEqual([m.icon, m.title, m.message], ['ℹ', 'Check your email', CHECK]);
    assert.deepEqual(svc.posts('/forgot-password').map((r) => [r.headers['content-type'], r.body]), [['application/json', { email: 'ann@x.org' }]]);
    assert.equal(await ui.page.evaluate(() => document.getElementById('forgotPasswordBtn').disabled), false);
  }
  assert.equal(await isModalOpen(ui.page), false);
  assert.equal(await isShown(ui.page, 'resetOverlay'), false);
});
