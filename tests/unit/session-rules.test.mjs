import { test } from 'node:test';
import assert from 'node:assert/strict';
import { parseResetParamsFromUrl, addressWithoutParams } from '../../src/app/reset-link.js';
import { buildSessionCache } from '../../src/app/session-cache.js';
import { resolveClinicLogoSrc, DEFAULT_APP_LOGO } from '../../src/app/clinic-logo-src.js';
import * as state from '../../src/core/session/state.js';

test('reset links in both forms, and links that are not reset links', () => {
  const ok = { email: 'ann@x.org', token: 'T0k' };
  const cases = [
    ['http://127.0.0.1:5/#/reset-password?email=ann%40x.org&token=T0k', ok],
    ['http://127.0.0.1:5/?email=ann@x.org&token=T0k#/reset-password', ok],
    ['orvane://app/#reset-password?email=ann@x.org&token=T0k', ok],
    ['orvane://app/index.html?email=ann@x.org&token=T0k#reset-password/extra', ok],
    ['http://h/#/reset-password?email=a%2Bb@x.org&token=a+b?c', { email: 'a+b@x.org', token: 'a+b?c' }],
    ['http://h/?email=q@x&token=q#/reset-password?email=f@x&token=f', { email: 'f@x', token: 'f' }],
    ['http://h/#/reset-password?email=ann@x.org', null],
    ['http://h/#/reset-password?email=ann@x.org&token=', null],
    ['http://h/?email=ann@x.org&token=T#/login', null],
    ['http://h/#/reset-passwords?email=a@x&token=t', null],
    ['http://h/#//reset-password?email=a@x&token=t', null],
    ['http://h/?email=a@x&token=t', null],
    ['http://h/#/reset-password?email=a@x&token=t&token=u', { email: 'a@x', token: 't' }],
    ['not a url', null],
  ];
  for (const [href, want] of cases) assert.deepEqual(parseResetParamsFromUrl(href), want, href);
});

test('the address without its parameters keeps only the path', () => {
  assert.equal(addressWithoutParams('http://h:1/app/index.html?email=a&token=b#/reset-password'), '/app/index.html');
  assert.equal(addressWithoutParams('orvane://app/#/reset-password?email=a&token=b'), '/');
});

test('the session cache holds the records without any credential field', () => {
  const user = { id: 'u1', email: 'a@x', role: 'Doctor', passwordHash: '$argon2id$...', password: 'plain' };
  const clinic = { id: 'c1', name: 'C', password: 'odd' };
  const cache = buildSessionCache(user, clinic, 1700000000000);
  assert.deepEqual(cache, {
    user: { cachedAt: 1700000000000, user: { id: 'u1', email: 'a@x', role: 'Doctor' } },
    clinic: { cachedAt: 1700000000000, clinic: { id: 'c1', name: 'C' } },
  });
  assert.deepEqual(buildSessionCache(user, null, 5).clinic, { cachedAt: 5, clinic: null });
});

test('clinic logo source', () => {
  const b64 = 'iVBORw0KGgoAAAANSUhEUg==';
  const cases = [
    [null, DEFAULT_APP_LOGO],
    [{ image: '   ' }, DEFAULT_APP_LOGO],
    [{ image: 42 }, DEFAULT_APP_LOGO],
    [{ image: ` ${b64} ` }, `data:image/png;base64,${b64}`],
    [{ image: './img/c.png' }, './img/c.png'],
    [{ image: '../c.png' }, '../c.png'],
    [{ image: '/c.png' }, '/c.png'],
    [{ image: 'HTTPS://x.org/c.png' }, 'HTTPS://x.org/c.png'],
    [{ image: 'http://x.org/c.png' }, 'http://x.org/c.png'],
    [{ image: 'Data:image/jpeg;base64,AAA' }, 'Data:image/jpeg;base64,AAA'],
  ];
  for (const [clinic, want] of cases) assert.equal(resolveClinicLogoSrc(clinic), want, JSON.stringify(clinic));
});

test('user record: credential fields dropped, own id field wins over the document id', () => {
  const cases = [
    [['docA', { id: '1700000000000', email: 'e', passwordHash: 'h', password: 'p' }], { id: '1700000000000', email: 'e' }],
    [['docA', { id: '  ', email: 'e' }], { id: 'docA', email: 'e' }],
    [['docA', { email: 'e' }], { id: 'docA', email: 'e' }],
    [['docA', { id: 1700000000000 }], { id: '1700000000000' }],
  ];
  for (const [[docId, data], want] of cases) assert.deepEqual(state.toUserRecord(docId, data), want);
});

test('session accessors', () => {
  state.clearSession();
  assert.equal(state.getCurrentUid(), '');
  assert.equal(state.getCurrentClinicId(), '');
  assert.equal(state.getSessionIdentity(), '');
  assert.equal(state.getClinicDisplayName(), '');
  assert.equal(state.isSignedIn(), false);

  state.setSessionUser({ id: 'u1', clinicId: ' c7 ', email: 'e@x', name: ' ', displayName: '' });
  assert.equal(state.getCurrentUid(), 'u1');
  assert.equal(state.getCurrentClinicId(), 'c7');
  assert.equal(state.getSessionIdentity(), 'e@x');
  state.setSessionUser({ id: 'u1', name: 'Ann', displayName: 'Dr Ann' });
  assert.equal(state.getSessionIdentity(), 'Dr Ann');
  assert.equal(state.getCurrentClinicId(), '');

  const cases = [[{ displayName: ' D ', name: 'N', title: 'T' }, 'D'], [{ name: ' N ', title: 'T' }, 'N'], [{ title: ' T ' }, 'T'], [{}, '']];
  for (const [clinic, want] of cases) {
    state.setSessionClinic({ id: 'c', ...clinic });
    assert.equal(state.getClinicDisplayName(), want);
  }
  const copy = state.getSessionUser();
  copy.id = 'changed';
  assert.equal(state.getCurrentUid(), 'u1');
  state.clearSession();
  assert.equal(state.getSessionUser(), null);
  assert.equal(state.getSessionClinic(), null);
});
