// The device tokens the page keeps per e-mail address: which is sent for an address, how a new
// one replaces the old, and that the list stays small and well-formed whatever storage holds.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { MAX_DEVICE_ADDRESSES, deviceEntries, tokenIn, withToken } from '../../src/core/store/device-tokens.js';

const T1 = 'a'.repeat(43);
const T2 = 'B-_'.repeat(15);

test('the token kept for an address, whatever the letter case and blanks typed', () => {
  const stored = [['ann@x.example', T1], ['bob@x.example', T2]];
  const cases = [
    ['the address as kept', 'ann@x.example', T1],
    ['other letter case and blanks', ' Ann@X.example ', T1],
    ['another address', 'bob@x.example', T2],
    ['an address not kept', 'cy@x.example', ''],
    ['nothing typed', '', ''],
  ];
  for (const [name, email, token] of cases) assert.equal(tokenIn(stored, email), token, name);
});

test('a new token replaces the address\'s old one and becomes the newest; the list keeps a bound', () => {
  const cases = [
    ['into nothing', null, 'ann@x.example', T1, [['ann@x.example', T1]]],
    ['a new address', [['ann@x.example', T1]], 'Bob@x.example', T2, [['ann@x.example', T1], ['bob@x.example', T2]]],
    ['a newer token for an address', [['ann@x.example', T1], ['bob@x.example', T2]], 'ann@x.example', T2, [['bob@x.example', T2], ['ann@x.example', T2]]],
    ['no token in the answer', [['ann@x.example', T1]], 'ann@x.example', undefined, [['ann@x.example', T1]]],
    ['a token of the wrong shape', [['ann@x.example', T1]], 'ann@x.example', 'short', [['ann@x.example', T1]]],
  ];
  for (const [name, stored, email, token, expected] of cases) assert.deepEqual(withToken(stored, email, token), expected, name);

  let list = [];
  for (let i = 0; i < MAX_DEVICE_ADDRESSES + 5; i++) list = withToken(list, `u${i}@x.example`, T1);
  assert.equal(list.length, MAX_DEVICE_ADDRESSES);
  assert.equal(list[0][0], 'u5@x.example', 'the least recently signed in go first');
});

test('whatever storage holds, only well-formed entries are read', () => {
  const cases = [
    ['not a list', { 'ann@x.example': T1 }, []],
    ['malformed entries', [null, 'x', ['ann@x.example'], ['', T1], [5, T1], ['ann@x.example', 'short'], ['bob@x.example', T2]], [['bob@x.example', T2]]],
  ];
  for (const [name, stored, expected] of cases) assert.deepEqual(deviceEntries(stored), expected, name);
});
