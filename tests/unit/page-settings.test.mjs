import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  DEFAULT_PAGE_SETTINGS, mergePageSettings, promiseErrorStatus, scriptErrorStatus,
} from '../../src/core/settings.js';

test('defaults apply without overrides', () => {
  const s = mergePageSettings(DEFAULT_PAGE_SETTINGS, undefined);
  assert.equal(s.PASSWORD_RESET_SERVICE_URL, 'http://127.0.0.1:8787');
  assert.equal(s.BACKEND_BUNDLE_URL, '');
  assert.equal(s.BACKEND_BUNDLE_SHA256, '');
  assert.match(s.INTERNET_CHECK_URL, /^https:\/\//);
  assert.equal(s.OPENAI_BASE_URL, 'https://api.openai.com');
  assert.ok(Object.isFrozen(s));
});

test('overrides merge over the defaults by their own rules', () => {
  const s = mergePageSettings(DEFAULT_PAGE_SETTINGS, {
    PASSWORD_RESET_SERVICE_URL: '  https://reset.example.test  ',
    INTERNET_CHECK_URL: '   ',
    BACKEND_BUNDLE_URL: ' https://bundles.example.test/b.zip ',
    BACKEND_BUNDLE_SHA256: 'ab'.repeat(32),
    OPENAI_BASE_URL: 42,
    EXTRA_SETTING: ' kept ',
  });
  assert.equal(s.PASSWORD_RESET_SERVICE_URL, 'https://reset.example.test', 'trimmed');
  assert.equal(s.INTERNET_CHECK_URL, DEFAULT_PAGE_SETTINGS.INTERNET_CHECK_URL, 'blank means the default');
  assert.equal(s.BACKEND_BUNDLE_URL, ' https://bundles.example.test/b.zip ', 'bundle address as it stands');
  assert.equal(s.BACKEND_BUNDLE_SHA256, 'ab'.repeat(32));
  assert.equal(s.OPENAI_BASE_URL, 'https://api.openai.com', 'non-text ignored');
  assert.equal(s.EXTRA_SETTING, 'kept');
});

test('an unusable overrides block is ignored', () => {
  for (const bad of [null, 'x', 5, ['a']]) {
    assert.deepEqual({ ...mergePageSettings(DEFAULT_PAGE_SETTINGS, bad) }, { ...DEFAULT_PAGE_SETTINGS });
  }
});

test('status texts of the page-wide error handlers', () => {
  assert.equal(scriptErrorStatus('x is not defined'), 'Script error: x is not defined');
  assert.equal(scriptErrorStatus(''), 'Script error: unknown');
  assert.equal(scriptErrorStatus(undefined), 'Script error: unknown');
  assert.equal(promiseErrorStatus(new Error('boom')), 'Promise error: boom');
  assert.equal(promiseErrorStatus('shell said no'), 'Promise error: shell said no');
  assert.equal(promiseErrorStatus(undefined), 'Promise error: unknown');
  assert.equal(promiseErrorStatus(null), 'Promise error: unknown');
  assert.equal(promiseErrorStatus({ message: '' }), 'Promise error: [object Object]');
});
