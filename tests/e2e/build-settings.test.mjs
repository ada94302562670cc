// Settings shipped with the build: a copy of the application built with a settings file embedded
// (tests/e2e/data/build-settings.json) hands it to the page without any ORVANE_CONFIG, and an
// ORVANE_CONFIG at run time overrides it key by key.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchShell, makeShellSandbox } from '../support/shell-driver.mjs';
import { DEFAULT_PAGE_SETTINGS } from '../../src/core/settings.js';
import { FIREBASE_SETTING_NAMES } from '../../src/core/store/cloud-client.js';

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

// The build step that embeds a settings file, run on files that use every setting the page reads.
const CHECK = join(root, 'build', 'tools', 'orvane-check-settings');
function checkSettings(settings) {
  const dir = mkdtempSync(join(tmpdir(), 'orvane-settings-'));
  try {
    writeFileSync(join(dir, 'in.json'), JSON.stringify(settings));
    const run = spawnSync(CHECK, [join(dir, 'in.json'), join(dir, 'out.json')], { encoding: 'utf8' });
    return { status: run.status, said: run.stderr };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

test('the build step knows every setting the page reads, and warns about the rest', () => {
  const page = Object.fromEntries(Object.keys(DEFAULT_PAGE_SETTINGS).map((k) => [k, 'x']));
  const firebase = Object.fromEntries([...FIREBASE_SETTING_NAMES, 'emulatorHost', 'authEmulatorHost'].map((k) => [k, 'x']));
  assert.deepEqual(checkSettings({ page, firebase }), { status: 0, said: '' });

  const typo = checkSettings({ page: { INTERNET_CHEK_URL: 'http://x/' } });
  assert.equal(typo.status, 0);
  assert.match(typo.said, /warning: "page\.INTERNET_CHEK_URL" is not a setting the app knows/);
});
