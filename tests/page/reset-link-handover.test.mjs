// A reset link the shell hands over while the page runs (the app opened from a link again):
// signed out it opens the reset dialog; signed in it asks to log out first.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchPage, emulatorFirebaseConfig, dismissModal, isModalOpen, isShown } from './support/harness.mjs';
import { startFirestoreEmulator, putDocs, clearProject } from '../support/firestore-emulator.mjs';
import { fastHash, submitLogin } from '../support/session-page.mjs';

const PROJECT = 'demo-reset-link-handover';
const PW = 'pw-handover-1';
let emu;
let ui;

before(async () => {
  emu = await startFirestoreEmulator();
  await clearProject(emu.host, PROJECT);
  await putDocs(emu.host, PROJECT, [
    ['clinics/c1', { name: 'Clinic One' }],
    ['users/u1', { email: 'doc@handover.test', passwordHash: await fastHash(PW), role: 'Clinic Admin', name: 'Doc', clinicId: 'c1' }],
  ]);
  ui = await launchPage({ config: { firebase: emulatorFirebaseConfig(emu.host, PROJECT) } });
});
after(async () => {
  await ui?.close();
  await emu?.stop();
});

const dialog = () => ui.page.evaluate(() => ({
  open: !document.getElementById('resetOverlay').classList.contains('hidden'),
  email: document.getElementById('resetEmail').value,
  token: document.getElementById('resetToken').value,
}));

test('signed out, a handed-over link opens the reset dialog; an incomplete one opens nothing', async () => {
  for (const payload of [{ email: 'ann@x.org', token: '' }, { email: '', token: 't' }, null, 'text']) {
    await ui.stub.emit('reset-link', payload);
    assert.equal((await dialog()).open, false, JSON.stringify(payload));
  }
  assert.equal(await ui.stub.emit('reset-link', { email: ' ann@x.org ', token: 'tok+1' }), 1, 'the page listens');
  assert.deepEqual(await dialog(), { open: true, email: 'ann@x.org', token: 'tok+1' });
  await ui.page.click('#resetCancelBtn');
  assert.equal((await dialog()).open, false);
});

test('signed in, a handed-over link asks to log out first and opens nothing', async () => {
  const r = await submitLogin(ui.page, 'doc@handover.test', PW);
  assert.equal(r.signedIn, true, JSON.stringify(r.modal));
  await ui.stub.emit('reset-link', { email: 'ann@x.org', token: 'tok+2' });
  const m = await dismissModal(ui.page);
  assert.deepEqual([m.icon, m.title, m.message], ['⚠', 'Log out first',
    'A password reset link was opened. Log out, then open the link from the email again.']);
  assert.equal(await isModalOpen(ui.page), false);
  assert.deepEqual(await dialog(), { open: false, email: '', token: '' });
  assert.equal(await isShown(ui.page, 'authScreen'), false);
});
