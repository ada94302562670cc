// Password recovery through the clinic access service: the reset e-mail (a file in MAIL_DIR, or
// SMTP), its link, and the reset that the link's token allows once, within its time limit.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { verifyPassword } from '../../src/core/session/password-hash.js';
import { startServiceWorld, post } from './support/fixture.mjs';
import { startSmtpDouble } from './support/smtp-double.mjs';
import { pollUntil } from '../support/process-output.mjs';

const PROJECT = 'demo-service-reset';
const TTL_MS = 120_000;
const OK = { ok: true };
const MESSAGES = {
  invalid: 'This reset link is not valid or has already been used. Please request a new reset link.',
  expired: 'This reset link has expired. Please request a new reset link.',
  short: 'Please enter a password with at least 4 characters.',
  missing: 'This reset link is missing required information. Please request a new reset link.',
  ambiguous: 'This e-mail address belongs to more than one account. Please contact your clinic admin.',
};
let w;

before(async () => {
  w = await startServiceWorld(PROJECT, { env: { RESET_TOKEN_TTL_MS: String(TTL_MS) } });
  await w.seedUser('rita-a', { email: 'rita@x.example', clinicId: 'clinic-a', name: 'Rita A' }, { legacy: { password: 'old-a' } });
  await w.seedUser('rita-c', { email: 'rita@x.example', clinicId: 'clinic-c', status: 'inactive' }, { password: 'old-c' });
  await w.seedUser('gone', { email: 'gone@x.example', clinicId: 'clinic-a', status: 'inactive' }, { password: 'gone-pw' });
  await w.seedUser('exp', { email: 'exp@x.example', clinicId: 'clinic-a' }, { password: 'exp-pw' });
});
after(async () => { await w?.stop(); });

// The service makes the folder with its first mail.
const mailFiles = () => (existsSync(w.mailDir) ? readdirSync(w.mailDir).filter((f) => f.endsWith('.eml')).sort() : []);

// The link of a reset mail → { email, token } from its fragment's parameters.
function linkOf(mail) {
  const line = mail.split(/\r\n/).find((l) => l.startsWith('orvane://app/#/reset-password?'));
  assert.ok(line, `a reset link in:\n${mail}`);
  const params = new URLSearchParams(line.slice(line.indexOf('?') + 1));
  return { email: params.get('email'), token: params.get('token') };
}

const digest = (token) => createHash('sha256').update(token).digest('hex');

test('forgot-password always answers ok, and only an active user\'s address gets a mail', async () => {
  const cases = [
    ['an active user', { email: ' rita@x.example ' }, 1],
    ['the same address again at once', { email: 'rita@x.example' }, 0],
    ['an unknown address', { email: 'nobody@x.example' }, 0],
    ['an inactive user', { email: 'gone@x.example' }, 0],
    ['the address in other letter case', { email: 'RITA@x.example' }, 0],
    ['not an address', { email: 'rita@x.example\r\nBcc: all@x.example' }, 0],
    ['no e-mail', {}, 0],
  ];
  for (const [name, body, newMails] of cases) {
    const before = mailFiles().length;
    const r = await w.post('/forgot-password', body);
    assert.equal(r.status, 200, name);
    assert.deepEqual(r.json, OK, name);
    // The answer comes after the mail is written.
    assert.equal(mailFiles().length - before, newMails, name);
  }

  const [file] = mailFiles();
  assert.equal(statSync(w.mailDir).mode & 0o777, 0o700, 'the mail folder is private');
  assert.equal(statSync(join(w.mailDir, file)).mode & 0o777, 0o600, 'the mail file is private');
  const mail = readFileSync(join(w.mailDir, file), 'utf8');
  assert.match(mail, /^To: rita@x\.example\r$/m);
  assert.match(mail, /^From: Orvane AI <no-reply@orvane\.invalid>\r$/m);
  assert.match(mail, /^Subject: Reset your Orvane AI password\r$/m);
  const { email, token } = linkOf(mail);
  assert.equal(email, 'rita@x.example');
  assert.match(token, /^[A-Za-z0-9_-]{43}$/, '32 random bytes');

  const stored = await w.get(`password_resets/${digest(token)}`);
  assert.equal(stored.email, 'rita@x.example');
  assert.equal(stored.usedAtMs, null);
  assert.equal(stored.expiresAtMs - stored.createdAtMs, TTL_MS);
  assert.equal(JSON.stringify(stored).includes(token), false, 'the store holds only the token\'s digest');
});

test('the link\'s token sets the password of the active user with that address, once', async () => {
  const mail = readFileSync(join(w.mailDir, mailFiles()[0]), 'utf8');
  const { email, token } = linkOf(mail);

  const refused = [
    ['another address', { email: 'gone@x.example', token, newPassword: 'new-pw-1' }, MESSAGES.invalid],
    ['a password of 3 characters', { email, token, newPassword: 'abc' }, MESSAGES.short],
    ['no token', { email, token: ' ', newPassword: 'new-pw-1' }, MESSAGES.missing],
    ['a token one character off', { email, token: `${token.slice(0, -1)}${token.endsWith('A') ? 'B' : 'A'}`, newPassword: 'new-pw-1' }, MESSAGES.invalid],
  ];
  for (const [name, body, error] of refused) {
    const r = await w.post('/reset-password', body);
    assert.equal(r.status, 400, name);
    assert.deepEqual(r.json, { ok: false, error }, name);
  }

  const done = await w.post('/reset-password', { email, token, newPassword: 'new-pw-1' });
  assert.equal(done.status, 200, done.text);
  assert.deepEqual(done.json, OK);
  for (const [docId, password] of [['rita-a', 'new-pw-1'], ['rita-c', 'old-c']]) {
    const cred = await w.get(`user_credentials/${docId}`);
    assert.equal(await verifyPassword(password, cred.passwordHash), true, `${docId} has ${password}`);
  }
  assert.equal('password' in (await w.get('users/rita-a')), false, 'the legacy password is gone');
  assert.equal(typeof (await w.get(`password_resets/${digest(token)}`)).usedAtMs, 'number');

  assert.equal((await w.post('/login', { email, password: 'new-pw-1' })).status, 200, 'the new password signs in');
  assert.equal((await w.post('/login', { email, password: 'old-a' })).status, 401, 'the old one does not');

  const again = await w.post('/reset-password', { email, token, newPassword: 'new-pw-2' });
  assert.equal(again.status, 400, 'a used token is refused');
  assert.deepEqual(again.json, { ok: false, error: MESSAGES.invalid });
  assert.equal(await verifyPassword('new-pw-1', (await w.get('user_credentials/rita-a')).passwordHash), true);
});

test('an address that several active accounts carry (data from before) gets no mail, and its token resets nobody', async () => {
  // Clinic A's admin planted a document with the address of clinic B's doctor.
  await w.seedUser('twin-b', { email: 'twin@x.example', clinicId: 'clinic-b', name: 'Twin B' }, { password: 'twin-b-pw' });
  await w.seedUser('0000-trap', { email: 'twin@x.example', clinicId: 'clinic-a', name: 'Trap', status: 'active' });
  const before = mailFiles().length;
  assert.deepEqual((await w.post('/forgot-password', { email: 'twin@x.example' })).json, OK);
  assert.equal(mailFiles().length, before, 'no mail');

  // A link issued before the second document appeared.
  const token = 'twin-token-issued-earlier-0000000000000000000';
  await w.put(`password_resets/${digest(token)}`, { email: 'twin@x.example', expiresAtMs: Date.now() + TTL_MS, usedAtMs: null, createdAtMs: Date.now() });
  const r = await w.post('/reset-password', { email: 'twin@x.example', token, newPassword: 'chosen-by-attacker' });
  assert.deepEqual([r.status, r.json], [400, { ok: false, error: MESSAGES.ambiguous }]);
  assert.equal(await w.get('user_credentials/0000-trap'), null, 'the planted document got no credential');
  assert.equal(await verifyPassword('twin-b-pw', (await w.get('user_credentials/twin-b')).passwordHash), true, 'B\'s password is unchanged');
  assert.equal((await w.get(`password_resets/${digest(token)}`)).usedAtMs, null);
});

test('the reset-mail pace is kept in the store: a second instance sends no second mail at once', async () => {
  await w.seedUser('paced', { email: 'paced@x.example', clinicId: 'clinic-a' }, { password: 'paced-pw' });
  const other = await w.startAnotherService();
  try {
    const before = mailFiles().length;
    assert.deepEqual((await w.post('/forgot-password', { email: 'paced@x.example' })).json, OK);
    assert.deepEqual((await post(`${other.url}/forgot-password`, { email: 'paced@x.example' })).json, OK);
    assert.equal(mailFiles().length - before, 1, 'one mail');
  } finally {
    await other.stop();
  }
});

test('an expired token is refused', async () => {
  assert.equal((await w.post('/forgot-password', { email: 'exp@x.example' })).status, 200);
  const file = mailFiles().find((f) => readFileSync(join(w.mailDir, f), 'utf8').includes('To: exp@x.example'));
  const { email, token } = linkOf(readFileSync(join(w.mailDir, file), 'utf8'));
  const path = `password_resets/${digest(token)}`;
  await w.put(path, { ...(await w.get(path)), expiresAtMs: Date.now() - 1 });

  const r = await w.post('/reset-password', { email, token, newPassword: 'late-pw' });
  assert.equal(r.status, 400);
  assert.deepEqual(r.json, { ok: false, error: MESSAGES.expired });
  assert.equal((await w.post('/login', { email, password: 'exp-pw' })).status, 200, 'the password is unchanged');
});

test('with SMTP_URL the reset mail goes to the mail server and its link works', async () => {
  const smtp = await startSmtpDouble();
  await w.seedUser('sam', { email: 'sam@x.example', clinicId: 'clinic-a' }, { password: 'sam-old' });
  const other = await w.startAnotherService({ mailDir: '', env: { SMTP_URL: smtp.url, MAIL_FROM: 'Clinic Desk <desk@clinic.example>' } });
  try {
    const r = await post(`${other.url}/forgot-password`, { email: 'sam@x.example' });
    assert.deepEqual([r.status, r.json], [200, OK]);
    const messages = await pollUntil(() => smtp.messages, { done: (m) => m.length > 0 });
    assert.equal(messages.length, 1);
    const [m] = messages;
    assert.equal(m.from, 'desk@clinic.example');
    assert.deepEqual(m.to, ['sam@x.example']);
    assert.match(m.data, /^From: Clinic Desk <desk@clinic\.example>\r$/m);
    const { email, token } = linkOf(m.data);
    assert.equal((await post(`${other.url}/reset-password`, { email, token, newPassword: 'sam-new' })).status, 200);
    assert.equal((await post(`${other.url}/login`, { email, password: 'sam-new' })).status, 200);
  } finally {
    await other.stop();
    await smtp.close();
  }
});
