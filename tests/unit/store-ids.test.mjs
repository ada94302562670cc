import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  generateId, generateTimeId, naPart, clinicPermissionsDocId, clinicApiUsageDocId,
  userApiUsageDocId, wordReplacementsDocId, reportPromptDocId,
} from '../../src/core/store/ids.js';
import {
  SESSION_USER_KEY, SESSION_CLINIC_KEY, THEME_MODE_KEY, activePatientKey, rolePermissionsKey,
  wordReplacementsKey, localGet, localSet, localRemove, localGetJson, localSetJson,
} from '../../src/core/store/local.js';

test('generateId uses a v4 UUID when the platform has one', () => {
  const id = generateId();
  assert.match(id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  assert.notEqual(generateId(), id);
});

test('generateId falls back to p_<ms>_<hex> without randomUUID', () => {
  for (const crypto of [null, {}, { randomUUID() { throw new Error('insecure context'); } }]) {
    assert.equal(generateId(crypto, 1700000000123, () => 0.5), 'p_1700000000123_8');
    assert.match(generateId(crypto), /^p_\d{13}_[0-9a-f]+$/);
  }
});

test('recording and report ids are <ms>_<n> with n in 0..999999', () => {
  assert.equal(generateTimeId(1700000000123, () => 0), '1700000000123_0');
  assert.equal(generateTimeId(1700000000123, () => 0.9999999999), '1700000000123_999999');
  assert.match(generateTimeId(), /^\d{13}_\d{1,6}$/);
});

test('document ids of clinic- and user-bound collections', () => {
  const cases = [
    [clinicPermissionsDocId('c7'), 'c7'],
    [clinicPermissionsDocId('  '), 'na'],
    [clinicPermissionsDocId(undefined), 'na'],
    [clinicApiUsageDocId(' c7 '), 'c7'],
    [userApiUsageDocId('c7', 'u1'), 'c7_u1'],
    [userApiUsageDocId('', 'u1'), 'na_u1'],
    [userApiUsageDocId('c7', ''), 'c7_na'],
    [wordReplacementsDocId(' ', '1700000000000'), 'na_1700000000000'],
    [wordReplacementsDocId('c7', null), 'c7_na'],
    [reportPromptDocId(' c7 ', ' soap_note '), 'c7_soap_note'],
    [reportPromptDocId('_default', 'soap'), '_default_soap'],
    [naPart(' x '), 'x'],
  ];
  for (const [got, want] of cases) assert.equal(got, want);
});

test('local-storage keys', () => {
  assert.equal(SESSION_USER_KEY, 'tarn_session_user_v1');
  assert.equal(SESSION_CLINIC_KEY, 'tarn_session_clinic_v1');
  assert.equal(THEME_MODE_KEY, 'tarn_theme_mode_v1');
  assert.equal(activePatientKey('c7'), 'tarn_active_patient_clinic_v1_c7');
  assert.equal(activePatientKey(''), 'tarn_active_patient_clinic_v1_na');
  assert.equal(rolePermissionsKey('c7'), 'tarn_role_permissions_v1_c7');
  assert.equal(rolePermissionsKey(' '), 'tarn_role_permissions_v1_na');
  assert.equal(wordReplacementsKey('c7', 'u1'), 'tarn_word_replacements_v1_c7_u1');
  assert.equal(wordReplacementsKey('', ''), 'tarn_word_replacements_v1_na_na');
});

function withStorage(storage, fn) {
  const had = Object.getOwnPropertyDescriptor(globalThis, 'localStorage');
  Object.defineProperty(globalThis, 'localStorage', { configurable: true, get: storage });
  try { fn(); } finally {
    if (had) Object.defineProperty(globalThis, 'localStorage', had); else delete globalThis.localStorage;
  }
}

test('safe local storage: works, and ignores storage that throws or is missing', () => {
  const map = new Map();
  const working = { getItem: (k) => (map.has(k) ? map.get(k) : null), setItem: (k, v) => map.set(k, v), removeItem: (k) => map.delete(k) };
  withStorage(() => working, () => {
    assert.equal(localSet('k', 1), true);
    assert.equal(localGet('k'), '1');
    assert.equal(localSetJson('j', { a: [1] }), true);
    assert.deepEqual(localGetJson('j'), { a: [1] });
    localSet('bad', '{not json');
    assert.equal(localGetJson('bad'), null);
    assert.equal(localRemove('k'), true);
    assert.equal(localGet('k'), null);
  });
  const full = { getItem() { throw new Error('denied'); }, setItem() { throw new Error('QuotaExceededError'); }, removeItem() { throw new Error('denied'); } };
  withStorage(() => full, () => {
    assert.equal(localSet('k', 'v'), false);
    assert.equal(localGet('k'), null);
    assert.equal(localRemove('k'), false);
    assert.equal(localGetJson('k'), null);
  });
  withStorage(() => { throw new Error('SecurityError'); }, () => {
    assert.equal(localSet('k', 'v'), false);
    assert.equal(localGet('k'), null);
  });
  withStorage(() => undefined, () => {
    assert.equal(localSet('k', 'v'), false);
    assert.equal(localRemove('k'), false);
  });
});
