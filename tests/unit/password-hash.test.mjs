import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bcrypt } from 'hash-wasm';
import { hashPassword, verifyPassword, describeHash, ARGON2_PARAMS } from '../../src/core/session/password-hash.js';

// Cheap parameters keep the test quick; the stored text names them, so verification follows.
const FAST = { ...ARGON2_PARAMS, memorySize: 1024, iterations: 1 };

test('argon2id round trip in PHC form with the page parameters', async () => {
  const h = await hashPassword('correct horse ');
  assert.match(h, /^\$argon2id\$v=19\$m=24576,t=3,p=1\$[A-Za-z0-9+/]{22}\$[A-Za-z0-9+/]{43}$/);
  assert.equal(await verifyPassword('correct horse ', h), true);
  assert.equal(await verifyPassword('correct horse', h), false);
  assert.notEqual(await hashPassword('correct horse '), h, 'salted');
});

test('verification reads the parameters from the stored text', async () => {
  const h = await hashPassword('pässwörd', FAST);
  assert.deepEqual(describeHash(h), { algorithm: 'argon2id', version: 19, memorySize: 1024, iterations: 1, parallelism: 1 });
  assert.equal(await verifyPassword('pässwörd', h), true);
  assert.equal(await verifyPassword('Pässwörd', h), false);
});

test('bcrypt texts of older tools are accepted in all three prefixes', async () => {
  const enc = await bcrypt({ password: 'legacy pw', salt: new Uint8Array(16).fill(7), costFactor: 4, outputType: 'encoded' });
  for (const prefix of ['$2a$', '$2b$', '$2y$']) {
    const stored = prefix + enc.slice(4);
    assert.equal(describeHash(stored).algorithm, 'bcrypt');
    assert.equal(await verifyPassword('legacy pw', stored), true, prefix);
    assert.equal(await verifyPassword('legacy pw!', stored), false, prefix);
  }
});

test('texts that are not a known hash, or ask for absurd work, never verify', async () => {
  const h = await hashPassword('x', FAST);
  const cases = ['', 'x', null, undefined, 42, '$argon2id$v=19$m=1024,t=1,p=1$bad', h.replace('m=1024', 'm=4194304'),
    h.replace('t=1', 't=1000'), '$2a$31$' + 'a'.repeat(53), '$1$abc$def', 'plain text password'];
  for (const stored of cases) assert.equal(await verifyPassword('x', stored), false, String(stored));
});
