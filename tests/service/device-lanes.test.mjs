// Sign-ins from a computer that signed in before run in that computer's own lane of the login
// throttle: an attacker who keeps an address's shared lane full, from many network addresses,
// never keeps its owner out there. The token that names the lane, how it is kept, and what
// falls back to the shared lane.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { listDocs } from '../support/firestore-emulator.mjs';
import { pollUntil } from '../support/process-output.mjs';
import { startServiceWorld } from './support/fixture.mjs';

const PROJECT = 'demo-service-device-lanes';
const DELAY_MS = 2000;
const PER_ADDRESS = 3;
const TOO_MANY = { ok: false, error: 'Too many sign-in attempts for this address at once. Please wait a few seconds and try again.' };
const INVALID = { ok: false, error: 'invalid-credentials' };
const sha256 = (s) => createHash('sha256').update(s, 'utf8').digest('hex');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
let w;

before(async () => {
  w = await startServiceWorld(PROJECT, {
    env: {
      // Every failure delays the lane's next attempt by DELAY_MS; sources from X-Forwarded-For.
      LOGIN_FREE_FAILURES: '0', LOGIN_DELAY_BASE_MS: String(DELAY_MS), LOGIN_DELAY_MAX_MS: String(DELAY_MS),
      LOGIN_DEVICES_PER_ADDRESS: String(PER_ADDRESS), TRUSTED_PROXY_HOPS: '1',
    },
  });
});
after(async () => { await w?.stop(); });

// A sign-in from network address `from`.
const login = (body, from = '192.0.2.1') => w.post('/login', body, { headers: { 'X-Forwarded-For': from } });

// The attempts holding a place in a lane's document.
const liveIn = (doc) => ((doc && doc.inFlight) || []).filter((e) => e.untilMs > Date.now());

// Until both places of the address's shared lane are taken by attempts still waiting their turn,
// so that an attempt sent now meets a full lane.
async function sharedLaneFull(email) {
  const doc = await pollUntil(() => w.get(`login_throttle/${sha256(email)}`), {
    done: (d) => liveIn(d).length === 2 && Math.min(...liveIn(d).map((e) => e.runAtMs)) > Date.now() + 700,
    timeoutMs: 20_000, intervalMs: 50,
  });
  assert.equal(liveIn(doc).length, 2, `the shared lane of ${email} is full: ${JSON.stringify(doc)}`);
}

// Guessers that each send a wrong password again as soon as they are answered (a moment after a
// refusal), every guess from another network address → stop() → the statuses seen.
function startAttack(email, guessers = 3) {
  let stopped = false;
  const statuses = [];
  const runs = Array.from({ length: guessers }, async (_, g) => {
    for (let i = 0; !stopped; i++) {
      const r = await login({ email, password: `guess-${g}-${i}` }, `10.${g}.${(i >> 8) & 255}.${i & 255}`);
      statuses.push(r.status);
      if (r.status === 429) await sleep(50);
    }
  });
  return async () => {
    stopped = true;
    await Promise.all(runs);
    return statuses;
  };
}

test('a sign-in answers a device token, kept only as its SHA-256, and the token comes back when used', async () => {
  await w.seedUser('ann', { email: 'ann@x.example', clinicId: 'clinic-a', role: 'Doctor' }, { password: 'ann-pw' });
  const first = await login({ email: 'ann@x.example', password: 'ann-pw' });
  assert.equal(first.status, 200, first.text);
  const token = first.json.deviceToken;
  assert.match(token, /^[A-Za-z0-9_-]{43}$/, 'at least 32 random bytes, base64url');

  const stored = await w.get(`login_devices/${sha256(token)}`);
  assert.equal(stored.addressKey, sha256('ann@x.example'), 'kept under the throttle\'s key of the address');
  assert.equal(stored.uid, 'ann');
  assert.equal(typeof stored.createdAtMs, 'number');
  const everything = JSON.stringify(await listDocs(w.firestoreHost, PROJECT, 'login_devices'));
  assert.equal(everything.includes(token), false, 'the token itself is stored nowhere');
  assert.equal(everything.includes('ann@x.example'), false, 'nor the address');

  const again = await login({ email: 'ann@x.example', password: 'ann-pw', deviceToken: token });
  assert.equal(again.status, 200);
  assert.equal(again.json.deviceToken, token, 'a token that named its lane is kept');
  assert.ok((await w.get(`login_devices/${sha256(token)}`)).lastUsedAtMs >= stored.lastUsedAtMs);

  const cases = [
    ['a wrong password', { password: 'wrong', deviceToken: token }, 401, INVALID],
    ['a request that is not one', { password: 5, deviceToken: token }, 400, { ok: false, error: 'invalid-request' }],
  ];
  for (const [name, body, status, json] of cases) {
    const r = await login({ email: 'ann@x.example', ...body });
    assert.deepEqual([r.status, r.json], [status, json], `${name}: no token answered`);
  }
});

test(`at most ${PER_ADDRESS} computers are kept per address; the least recently used is dropped`, async () => {
  await w.seedUser('roam', { email: 'roam@x.example', clinicId: 'clinic-a' }, { password: 'roam-pw' });
  const tokens = [];
  for (let i = 0; i <= PER_ADDRESS; i++) {
    const r = await login({ email: 'roam@x.example', password: 'roam-pw' });
    assert.equal(r.status, 200);
    tokens.push(r.json.deviceToken);
    // The first computer is used again before the third one signs in: the second is then the least recently used.
    if (i === 1) assert.equal((await login({ email: 'roam@x.example', password: 'roam-pw', deviceToken: tokens[0] })).json.deviceToken, tokens[0]);
  }
  assert.equal(new Set(tokens).size, PER_ADDRESS + 1);
  const kept = (await listDocs(w.firestoreHost, PROJECT, 'login_devices')).filter((d) => d.data.addressKey === sha256('roam@x.example'));
  assert.deepEqual(kept.map((d) => d.id).sort(), [tokens[0], tokens[2], tokens[3]].map(sha256).sort());
  const dropped = await login({ email: 'roam@x.example', password: 'roam-pw', deviceToken: tokens[1] });
  assert.equal(dropped.status, 200, 'a dropped token is no token: the password still signs in');
  assert.notEqual(dropped.json.deviceToken, tokens[1], 'and a new one is issued');
});

test('an attacker keeps the shared lane full from many addresses: the owner with a device token signs in every time, without one is told 429', async () => {
  await w.seedUser('vic', { email: 'victim@x.example', clinicId: 'clinic-a', role: 'Doctor' }, { password: 'victim-pw' });
  await w.seedUser('eve', { email: 'other@x.example', clinicId: 'clinic-a' }, { password: 'other-pw' });
  const own = (await login({ email: 'victim@x.example', password: 'victim-pw' }, '198.51.100.7')).json.deviceToken;
  const othersToken = (await login({ email: 'other@x.example', password: 'other-pw' }, '198.51.100.8')).json.deviceToken;
  // A token whose device was last used longer ago than the default 90 days.
  const stale = randomBytes(32).toString('base64url');
  await w.put(`login_devices/${sha256(stale)}`, { addressKey: sha256('victim@x.example'), uid: 'vic', createdAtMs: 1, lastUsedAtMs: Date.now() - 91 * 86_400_000 });
  assert.ok(own && othersToken);

  const stop = startAttack('victim@x.example');
  let statuses;
  try {
    for (let round = 0; round < 3; round++) {
      await sharedLaneFull('victim@x.example');
      const r = await login({ email: 'victim@x.example', password: 'victim-pw', deviceToken: own }, '198.51.100.7');
      assert.equal(r.status, 200, `round ${round}: ${r.text}`);
      assert.ok(r.ms < 8000, `round ${round}: signed in within the longest delay (${r.ms} ms)`);
      assert.equal(r.json.deviceToken, own);
    }
    // No token, or one that names no lane of this address: the shared lane, full.
    const shared = [
      ['no token', undefined],
      ['a forged token', randomBytes(32).toString('base64url')],
      ['another address\'s token', othersToken],
      ['a token unused for too long', stale],
      ['a token that is no text', 12],
    ];
    for (const [name, deviceToken] of shared) {
      await sharedLaneFull('victim@x.example');
      const r = await login({ email: 'victim@x.example', password: 'victim-pw', deviceToken }, '198.51.100.7');
      assert.deepEqual([r.status, r.json], [429, TOO_MANY], name);
      const retry = Number(r.headers.get('retry-after'));
      assert.ok(Number.isInteger(retry) && retry >= 1 && retry <= 2 * DELAY_MS / 1000 + 1, `${name}: Retry-After ${r.headers.get('retry-after')}`);
    }
  } finally {
    statuses = await stop();
  }
  assert.ok(statuses.includes(401) && statuses.includes(429), 'the attacker\'s guesses were checked and refused');
  assert.ok(statuses.every((s) => s === 401 || s === 429), statuses.join(' '));
});

test('a lane holds one running and one waiting attempt, the rest are refused at once: the shared lane and a device lane apart', async () => {
  await w.seedUser('bob', { email: 'bob@x.example', clinicId: 'clinic-a' }, { password: 'bob-pw' });
  const token = (await login({ email: 'bob@x.example', password: 'bob-pw' })).json.deviceToken;
  const sharedDoc = () => w.get(`login_throttle/${sha256('bob@x.example')}`);
  const deviceDoc = () => w.get(`login_devices/${sha256(token)}`);
  const lanes = [
    // name, the token sent, the lane's document, the other lane's document
    ['the shared lane', undefined, sharedDoc, deviceDoc],
    // A stolen token is throttled in its own lane as well.
    ['a device lane', token, deviceDoc, sharedDoc],
  ];
  for (const [name, deviceToken, laneDoc, otherDoc] of lanes) {
    assert.equal((await login({ email: 'bob@x.example', password: 'wrong-0', deviceToken })).status, 401, name);
    assert.equal((await laneDoc()).failures, 1, `${name}: the failure counts in its lane`);
    const otherFailures = (await otherDoc())?.failures ?? 0;
    // The next attempt waits DELAY_MS, the one after it twice that: six more sent meanwhile,
    // a moment apart (so the store serves each in turn, not all contending at once).
    const burst = await Promise.all(Array.from({ length: 6 }, async (_, i) => {
      await sleep(150 * i);
      return login({ email: 'bob@x.example', password: `wrong-${i + 1}`, deviceToken }, `10.9.9.${i}`);
    }));
    const checked = burst.filter((r) => r.status === 401);
    const refused = burst.filter((r) => r.status === 429);
    assert.equal(checked.length, 2, `${name}: ${burst.map((r) => `${r.status} ${r.ms} ms`).join(", ")}`);
    assert.equal(refused.length, 4);
    // Sent after the two let in, answered before the first of them.
    const firstChecked = Math.min(...checked.map((r) => r.ms));
    for (const r of refused) {
      assert.deepEqual(r.json, TOO_MANY);
      assert.ok(r.ms < firstChecked, `${name}: refused (${r.ms} ms) before the first one let in was answered (${firstChecked} ms)`);
    }
    assert.equal((await laneDoc()).failures, 3, name);
    assert.equal((await otherDoc())?.failures ?? 0, otherFailures, `${name}: the other lane is untouched`);
    assert.equal((await login({ email: 'bob@x.example', password: 'bob-pw', deviceToken })).status, 200, `${name}: the right password, after the lane's delay`);
    assert.equal((await laneDoc()).failures, 0, `${name}: a success clears its lane's count`);
  }
});
