// The limit per source address over the whole service: a client over it is answered 429 with
// Retry-After and others are still served, the count is shared by every instance through the
// store, X-Forwarded-For is read only as far as the trusted proxies wrote it, and a clinic's
// morning rush behind one address stays under the defaults.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { createHandler } from '../../services/handler.mjs';
import { startServiceWorld, post } from './support/fixture.mjs';

const PROJECT = 'demo-service-source-limit';
const LIMIT = 4;
const SMALL = { SOURCE_LIMIT_PER_MINUTE: String(LIMIT), SOURCE_LIMIT_BURST: '100' };
const REFUSED = { ok: false, error: 'Too many requests from this network address. Please wait a minute and try again.' };
let w;

before(async () => {
  w = await startServiceWorld(PROJECT, { env: SMALL });
});
after(async () => { await w?.stop(); });

// Counts are per clock minute: a test that fills one starts with time to spare in it.
async function freshMinute() {
  const left = 60_000 - (Date.now() % 60_000);
  if (left < 20_000) await new Promise((r) => setTimeout(r, left + 100));
}

// A request that costs nothing but its count (the e-mail is malformed, so no hash is checked).
const cheap = (url, from, headers = {}) => post(`${url}/login`, { email: 1, password: 'x' }, { from, headers });

test('over the limit an address is answered 429 with Retry-After on every route; another address is still served', async () => {
  await freshMinute();
  for (let i = 0; i < LIMIT; i++) assert.equal((await cheap(w.url, '127.0.0.2')).status, 400, `request ${i + 1}`);
  const cases = [
    // path, body, shape of the refusal
    ['/login', { email: 'a@x.example', password: 'x' }, REFUSED],
    ['/forgot-password', { email: 'a@x.example' }, REFUSED],
    ['/v1/chat/completions', { messages: [] }, { error: { message: REFUSED.error, type: 'invalid_request_error' } }],
  ];
  for (const [path, body, json] of cases) {
    const r = await post(`${w.url}${path}`, body, { from: '127.0.0.2' });
    assert.equal(r.status, 429, path);
    assert.deepEqual(r.json, json, path);
    const retry = Number(r.headers.get('retry-after'));
    assert.ok(Number.isInteger(retry) && retry >= 1 && retry <= 60, `Retry-After ${r.headers.get('retry-after')}`);
  }
  assert.equal((await cheap(w.url, '127.0.0.3')).status, 400, 'another address is served');
  // Kept in the store under a digest of the address, never the address itself.
  const id = `${createHash('sha256').update('127.0.0.2').digest('hex')}_${Math.floor(Date.now() / 60_000)}`;
  const stored = await w.get(`source_limits/${id}`);
  assert.equal(stored.count, LIMIT + cases.length);
});

test('a burst over SOURCE_LIMIT_BURST is refused until its 10-second slot ends', async () => {
  const bursty = await w.startAnotherService({ env: { SOURCE_LIMIT_PER_MINUTE: '100', SOURCE_LIMIT_BURST: '3' } });
  try {
    const left = 10_000 - (Date.now() % 10_000);
    if (left < 5_000) await new Promise((r) => setTimeout(r, left + 100));
    for (let i = 0; i < 3; i++) assert.equal((await cheap(bursty.url, '127.0.0.13')).status, 400, `request ${i + 1}`);
    const r = await cheap(bursty.url, '127.0.0.13');
    assert.equal(r.status, 429);
    const retry = Number(r.headers.get('retry-after'));
    assert.ok(retry >= 1 && retry <= 10, `Retry-After ${retry}`);
  } finally {
    await bursty.stop();
  }
});

test('a malformed limit or proxy setting stops the service at start', () => {
  for (const [name, value] of [['TRUSTED_PROXY_HOPS', '-1'], ['TRUSTED_PROXY_HOPS', 'one'], ['SOURCE_LIMIT_PER_MINUTE', '0'], ['SOURCE_LIMIT_BURST', '2.5']]) {
    assert.throws(() => createHandler({ env: { [name]: value } }), new RegExp(name), `${name}=${value}`);
  }
});

test('two instances of the service share one count per address', async () => {
  const other = await w.startAnotherService({ env: SMALL });
  try {
    await freshMinute();
    const urls = [w.url, other.url];
    for (let i = 0; i < LIMIT; i++) assert.equal((await cheap(urls[i % 2], '127.0.0.4')).status, 400, `request ${i + 1}`);
    for (const url of urls) assert.equal((await cheap(url, '127.0.0.4')).status, 429, url);
  } finally {
    await other.stop();
  }
});

test('X-Forwarded-For counts only as far as the trusted proxies wrote it', async () => {
  const proxied = await w.startAnotherService({ env: { ...SMALL, TRUSTED_PROXY_HOPS: '1' } });
  const twoProxies = await w.startAnotherService({ env: { ...SMALL, TRUSTED_PROXY_HOPS: '2' } });
  try {
    await freshMinute();
    const cases = [
      // name, service, socket address, the headers of each request (varying), limited, not limited
      ['0 hops: the header is ignored, the socket address counts', w.url, '127.0.0.5',
        (i) => `198.51.100.${i}`, '127.0.0.6', () => '198.51.100.1'],
      ['1 hop: the rightmost entry counts; a spoofed leftmost one changes nothing', proxied.url, '127.0.0.7',
        (i) => `10.9.9.${i}, 203.0.113.7`, '127.0.0.7', () => '203.0.113.8'],
      ['1 hop, IPv6: the addresses of one /64 are one client', proxied.url, '127.0.0.12',
        (i) => `2001:db8:1:2::${i + 1}`, '127.0.0.12', () => '2001:db8:1:3::1'],
      ['2 hops: the second from the right counts', twoProxies.url, '127.0.0.8',
        (i) => `10.9.9.${i}, 203.0.113.9, 192.0.2.${i}`, '127.0.0.8', (i) => `203.0.113.9, 203.0.113.10, 192.0.2.${i}`],
      ['a header shorter than the hops: the socket address counts', twoProxies.url, '127.0.0.9',
        (i) => `203.0.113.${20 + i}`, '127.0.0.10', () => '203.0.113.20'],
    ];
    for (const [name, url, from, header, otherFrom, otherHeader] of cases) {
      for (let i = 0; i < LIMIT; i++) assert.equal((await cheap(url, from, { 'X-Forwarded-For': header(i) })).status, 400, `${name}: request ${i + 1}`);
      assert.equal((await cheap(url, from, { 'X-Forwarded-For': header(LIMIT) })).status, 429, `${name}: over the limit`);
      assert.equal((await cheap(url, otherFrom, { 'X-Forwarded-For': otherHeader(LIMIT + 1) })).status, 400, `${name}: another client`);
    }
  } finally {
    await proxied.stop();
    await twoProxies.stop();
  }
});

test('with the default limits 50 clinicians behind one address sign in at once', async () => {
  const defaults = await w.startAnotherService({ env: {} });
  try {
    const n = 50;
    await Promise.all(Array.from({ length: n }, (_, i) => w.seedUser(`rush-${i}`, { email: `rush-${i}@clinic.example`, clinicId: 'clinic-a' }, { password: 'rush-pw' })));
    const answers = await Promise.all(Array.from({ length: n }, (_, i) => post(`${defaults.url}/login`, { email: `rush-${i}@clinic.example`, password: 'rush-pw' }, { from: '127.0.0.11' })));
    assert.deepEqual(answers.map((r) => r.status), Array(n).fill(200));
  } finally {
    await defaults.stop();
  }
});
