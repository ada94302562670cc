// The login throttle's rules without a store: when a lane lets an attempt in and when it runs,
// what a finished attempt leaves, which device documents name a lane, and which are dropped.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { admission, finished } from '../../services/login-throttle.mjs';
import { deviceTokenOf, devicesToDrop, isDeviceOf } from '../../services/login-devices.mjs';

const SETTINGS = { freeFailures: 3, baseDelayMs: 250, maxDelayMs: 8000 };
const HOUR = 60 * 60 * 1000;
const NOW = 10_000_000;
const slot = (id, runAtMs, untilMs = runAtMs + 30_000) => ({ id, runAtMs, untilMs });

test('a lane lets in one running and one waiting attempt; the next waits as if the one before fails', () => {
  const cases = [
    // name, stored lane, → runAtMs | retryAfterMs
    ['an empty lane', undefined, { runAtMs: NOW }],
    ['free failures', { failures: 3, lastAtMs: NOW - 1 }, { runAtMs: NOW }],
    ['after six failures: 1 s after the last', { failures: 6, lastAtMs: NOW - 500 }, { runAtMs: NOW + 500 }],
    ['the cap', { failures: 40, lastAtMs: NOW }, { runAtMs: NOW + 8000 }],
    ['failures forgotten after an hour', { failures: 40, lastAtMs: NOW - HOUR }, { runAtMs: NOW }],
    ['behind one waiting, counted as failed', { failures: 6, lastAtMs: NOW, inFlight: [slot('a', NOW + 2000)] }, { runAtMs: NOW + 2000 + 2000 }],
    ['behind one within the free failures', { failures: 1, lastAtMs: NOW, inFlight: [slot('a', NOW)] }, { runAtMs: NOW }],
    ['two in flight: refused until the first has run', { failures: 6, lastAtMs: NOW, inFlight: [slot('a', NOW + 2000), slot('b', NOW + 6000)] }, { retryAfterMs: 3000 }],
    ['two checking now: at least a second', { inFlight: [slot('a', NOW - 50), slot('b', NOW - 10)] }, { retryAfterMs: 1000 }],
    ['a lost instance\'s place runs out', { inFlight: [slot('a', NOW - 40_000), slot('b', NOW - 1)] }, { runAtMs: NOW }],
    ['malformed entries hold no place', { inFlight: [null, { id: 'x' }, 'y', slot('b', NOW - 1)] }, { runAtMs: NOW }],
  ];
  for (const [name, stored, expected] of cases) {
    const a = admission(stored, NOW, SETTINGS, HOUR, 'new');
    if (expected.retryAfterMs !== undefined) {
      assert.deepEqual(a, expected, name);
      continue;
    }
    assert.equal(a.runAtMs, expected.runAtMs, name);
    assert.deepEqual(a.inFlight.at(-1), slot('new', expected.runAtMs), name);
    assert.ok(a.inFlight.length <= 2, name);
  }
});

test('a finished attempt leaves its place and counts in its lane', () => {
  const lane = { failures: 5, lastAtMs: NOW - 10, inFlight: [slot('a', NOW - 5), slot('b', NOW + 4000)] };
  assert.deepEqual(finished(lane, 'a', false, NOW, HOUR), { failures: 6, lastAtMs: NOW, inFlight: [slot('b', NOW + 4000)] });
  assert.deepEqual(finished(lane, 'a', true, NOW, HOUR), { failures: 0, lastAtMs: NOW, inFlight: [slot('b', NOW + 4000)] });
  assert.deepEqual(finished({ failures: 9, lastAtMs: NOW - HOUR }, 'a', false, NOW, HOUR), { failures: 1, lastAtMs: NOW, inFlight: [] });
  assert.deepEqual(finished(undefined, 'a', false, NOW, HOUR), { failures: 1, lastAtMs: NOW, inFlight: [] });
});

test('which device documents name a lane of an address, and which tokens are read at all', () => {
  const TTL = 90 * 24 * HOUR;
  const cases = [
    ['used a day ago', { addressKey: 'k', lastUsedAtMs: NOW - 24 * HOUR }, true],
    ['used just within the time', { addressKey: 'k', lastUsedAtMs: NOW - TTL + 1 }, true],
    ['unused for the whole time', { addressKey: 'k', lastUsedAtMs: NOW - TTL }, false],
    ['another address', { addressKey: 'other', lastUsedAtMs: NOW }, false],
    ['no such document', undefined, false],
    ['no time of use: its creation counts', { addressKey: 'k', createdAtMs: NOW }, true],
    ['no time at all', { addressKey: 'k' }, false],
  ];
  for (const [name, stored, expected] of cases) assert.equal(isDeviceOf(stored, 'k', NOW, TTL), expected, name);

  const tokens = [
    ['32 bytes, base64url', 'A'.repeat(42) + '-', true],
    ['too short', 'A'.repeat(42), false],
    ['other characters', `${'A'.repeat(42)}=`, false],
    ['not text', 123, false],
    ['longer than any issued', 'A'.repeat(129), false],
  ];
  for (const [name, v, kept] of tokens) assert.equal(deviceTokenOf(v), kept ? v : '', name);
});

test('a new device drops the expired ones and the least recently used beyond the limit', () => {
  const settings = { perAddress: 3, ttlMs: HOUR };
  const d = (id, lastUsedAtMs) => ({ id, data: { addressKey: 'k', lastUsedAtMs } });
  const cases = [
    ['room for one more', [d('a', NOW - 2), d('b', NOW - 1)], []],
    ['full: the least recently used goes', [d('b', NOW - 1), d('a', NOW - 3), d('c', NOW - 2)], ['a']],
    ['over full (a lower limit now)', [d('a', NOW - 1), d('b', NOW - 2), d('c', NOW - 3), d('e', NOW - 4)], ['e', 'c']],
    ['expired ones first, and they make room', [d('a', NOW - HOUR), d('b', NOW - 2), d('c', NOW - 1)], ['a']],
  ];
  for (const [name, devices, dropped] of cases) assert.deepEqual(devicesToDrop(devices, 'k', NOW, settings), dropped, name);
});
