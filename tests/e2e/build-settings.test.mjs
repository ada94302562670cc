// Settings shipped with the build: a copy of the application built with a settings file embedded
// (tests/e2e/data/build-settings.json) hands it to the page without any ORVANE_CONFIG, and an
// ORVANE_CONFIG at run time overrides it key by key.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchShell, makeShellSandbox } from '../support/shell-driver.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const BINARY = join(root, 'build', 'test-bin', 'orvane-ai-embedded-settings');
const EMBEDDED = JSON.parse(readFileSync(join(root, 'tests', 'e2e', 'data', 'build-settings.json'), 'utf8'));

async function pageConfig({ config } = {}) {
  const sandbox = makeShellSandbox();
  const shell = await launchShell({ binary: BINARY, dataHome: sandbox.dataHome, config });
  try {
    await shell.waitFor(`document.body.dataset.boot === 'done'`);
    const seen = await shell.evaluate(`({
      config: JSON.parse(JSON.stringify(window.ORVANE_CONFIG ?? null)),
      frozen: Object.isFrozen(window.ORVANE_CONFIG) && Object.isFrozen(window.ORVANE_CONFIG.firebase),
      status: document.getElementById('statusText').textContent,
    })`);
    // A problem with the settings is written while starting, so it is in standard error up to now.
    return { ...seen, stderr: await shell.stderrUpToNow() };
  } finally {
    await shell.quit();
    sandbox.remove();
  }
}

test('the embedded settings reach the page without ORVANE_CONFIG', async () => {
  const r = await pageConfig();
  assert.deepEqual(r.config, EMBEDDED);
  assert.equal(r.frozen, true);
  assert.doesNotMatch(r.status, /not configured/i);
  assert.doesNotMatch(r.stderr, /\[config\]/);
});

test('ORVANE_CONFIG overrides the embedded settings key by key; null removes a key', async () => {
  const r = await pageConfig({
    config: {
      page: { INTERNET_CHECK_URL: 'http://127.0.0.1:9/run-time-probe', STORE_WRITE_TIMEOUT_MS: null },
      firebase: { projectId: 'demo-run-time' },
    },
  });
  assert.deepEqual(r.config, {
    page: { PASSWORD_RESET_SERVICE_URL: EMBEDDED.page.PASSWORD_RESET_SERVICE_URL, INTERNET_CHECK_URL: 'http://127.0.0.1:9/run-time-probe' },
    firebase: { ...EMBEDDED.firebase, projectId: 'demo-run-time' },
  });
});

test('a malformed ORVANE_CONFIG is reported and the embedded settings stay in force', async () => {
  const r = await pageConfig({ config: '{ "page": { "INTERNET_CHECK_URL": ' });
  assert.deepEqual(r.config, EMBEDDED);
  assert.match(r.stderr, /\[config\]/);
});
