// The service's native argon2id beside the page's hash-wasm one: each verifies the other's hashes,
// stored texts of older parameters and tools keep verifying, and the worker pool refuses work when
// its queue is full instead of queueing without end.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { hashPassword, verifyPassword } from '../../src/core/session/password-hash.js';
import { hashPasswordNative, verifyPasswordNative } from '../../services/native-password-hash.mjs';
import { PasswordPoolBusy, createPasswordPool } from '../../services/password-pool.mjs';

// Stored texts as the page and older tools wrote them (hash-wasm), fixed here so that a change
// of library or parameters cannot make existing credentials stop working unnoticed.
const STORED = [
  ['current parameters', 'clinic pass 1', '$argon2id$v=19$m=24576,t=3,p=1$O4czIoDTYIYKV/yLSVpRXA$PKjE0AgDEJXmDHk7bbKdJVEF1ffpZxr11XZuLcu+mLU'],
  ['two lanes, short salt and hash', 'clinic pass 2', '$argon2id$v=19$m=4096,t=2,p=2$QUuMSkf2kpc$2c7LBYwPF1h6ORYX3jWKTkXsXU7SNSFA'],
  ['other memory and passes, non-ASCII password', 'Grüße, Ärztin 3', '$argon2id$v=19$m=19456,t=2,p=1$XGaqtPeQJToI8cRoX8/wSQ$v3EXzsFfnqqFq4pylrh+obM2x8ehdr/yO5tlIX5th7U'],
  ['argon2i', 'clinic pass 4', '$argon2i$v=19$m=8192,t=3,p=1$e0tpvTUaGrF+dhmctXpsSQ$h3TkQ0UAEWuQ/Tskl3cDh+9+5kP9KzNXVONQpuN1Uzs'],
  ['bcrypt of an older tool', 'clinic pass 5', '$2a$06$cyrntRSYEpD8bfkarVnqQOgl1WGqPt5bsdo7FmBzmau9R6WhhoIk.'],
];

test('stored texts of the page and older tools verify natively, with the parameters they name', async () => {
  for (const [name, password, stored] of STORED) {
    assert.equal(await verifyPasswordNative(password, stored), true, name);
    assert.equal(await verifyPasswordNative(` ${password}`, stored), false, `${name}: another password`);
    assert.equal(await verifyPasswordNative(password, ` ${stored}\n`), true, `${name}: spaces around the stored text`);
    assert.equal(await verifyPassword(password, stored), true, `${name}: the page agrees`);
  }
});

test('the page verifies native hashes and the native path verifies the page\'s', async () => {
  const cases = [['ascii', 'morning shift 7'], ['non-ASCII', 'Ärztin – 診療所'], ['long', 'x'.repeat(300)]];
  for (const [name, password] of cases) {
    const native = hashPasswordNative(password);
    assert.match(native, /^\$argon2id\$v=19\$m=24576,t=3,p=1\$[A-Za-z0-9+/]{22}\$[A-Za-z0-9+/]{43}$/, name);
    assert.equal(await verifyPassword(password, native), true, `${name}: page verifies native`);
    assert.equal(await verifyPassword(`${password}!`, native), false, `${name}: page refuses another password`);
    const page = await hashPassword(password);
    assert.equal(await verifyPasswordNative(password, page), true, `${name}: native verifies page`);
    assert.equal(await verifyPasswordNative(`${password}!`, page), false, `${name}: native refuses another password`);
  }
  assert.notEqual(hashPasswordNative('same'), hashPasswordNative('same'), 'a new salt each time');
});

test('unusable stored texts are refused natively, as by the page, without throwing', async () => {
  const good = STORED[0][2];
  const cases = [
    ['empty', ''], ['not text', 42], ['missing', undefined], ['plain text', 'clinic pass 1'], ['cut short', good.slice(0, 40)],
    ['broken salt', '$argon2id$v=19$m=24576,t=3,p=1$abc$def'],
    ['memory over the limit', good.replace('m=24576', 'm=4194304')], ['passes over the limit', good.replace('t=3', 't=1000')],
    ['no passes', good.replace('t=3', 't=0')], ['bcrypt cost over the limit', `$2a$31$${'a'.repeat(53)}`], ['md5-crypt', '$1$abc$def'],
  ];
  for (const [name, stored] of cases) {
    assert.equal(await verifyPasswordNative('clinic pass 1', stored), false, name);
    assert.equal(await verifyPassword('clinic pass 1', stored), false, `${name} (page)`);
  }
});

test('the pool hashes and verifies on its workers and refuses at once when its queue is full', async () => {
  const pool = createPasswordPool({ size: 2, queueLimit: 3 });
  try {
    assert.equal(pool.threads, 2);
    const hash = await pool.hash('pool pass');
    assert.equal(await verifyPassword('pool pass', hash), true);
    assert.deepEqual(await Promise.all([pool.verify('pool pass', hash), pool.verify('other', hash), pool.verify('pool pass', 7)]), [true, false, false]);
    assert.equal(await pool.verify(STORED[1][1], STORED[1][2]), true, 'legacy parameters');

    // 2 running + 3 waiting; the sixth is refused without waiting.
    const admitted = Array.from({ length: 5 }, () => pool.verify('pool pass', hash));
    assert.equal(pool.full(), true);
    const refused = await pool.verify('pool pass', hash).then(() => null, (err) => err);
    assert.ok(refused instanceof PasswordPoolBusy, 'refused as busy');
    assert.ok(refused.retryAfterMs >= 1000);
    assert.equal(pool.reserve(), null, 'no reservation either');
    assert.deepEqual(await Promise.all(admitted), [true, true, true, true, true], 'the admitted ones still complete');
    assert.equal(pool.full(), false);

    // A reservation holds its place from admission to release, and its own tasks are never refused.
    const held = [pool.reserve(), pool.reserve(), pool.reserve()];
    assert.ok(held.every(Boolean));
    assert.equal(pool.full(), true);
    await assert.rejects(pool.hash('x'), PasswordPoolBusy);
    assert.deepEqual(await Promise.all(held.map((r) => r.verify('pool pass', hash))), [true, true, true]);
    assert.equal(await verifyPassword('held', await held[0].hash('held')), true);
    held[0].release();
    held[0].release();
    assert.equal(pool.full(), false, 'a release frees one place, once');
    assert.ok(pool.reserve(), 'taken again');
    assert.equal(pool.reserve(), null);
  } finally {
    await pool.close();
  }
  await assert.rejects(pool.verify('pool pass', ''), /closed/);
});
