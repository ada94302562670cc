// `make screenshots`' command line: what it accepts and refuses, checked before anything starts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const run = (...args) => spawnSync(process.execPath, [join(root, 'scripts', 'screenshots.mjs'), ...args], { encoding: 'utf8', timeout: 30_000 });

const cases = [
  { args: ['--help'], status: 0, out: /usage: node scripts\/screenshots\.mjs/ },
  { args: ['--width', '5'], status: 2, err: /--width must be a whole number from 640 to 3840/ },
  { args: ['--height', '800.5'], status: 2, err: /--height must be a whole number/ },
  { args: ['--out'], status: 2, err: /--out/ },
  { args: ['--bogus'], status: 2, err: /Unknown option '--bogus'/ },
];
for (const c of cases) {
  test(`screenshots ${c.args.join(' ')} → status ${c.status}`, () => {
    const r = run(...c.args);
    assert.equal(r.status, c.status, r.stderr);
    if (c.out) assert.match(r.stdout, c.out);
    if (c.err) {
      assert.match(r.stderr, c.err);
      assert.match(r.stderr, /usage:/);
    }
  });
}

test('screenshots: the module can be imported without starting a demo', async () => {
  const { screenshotOptions } = await import('../../scripts/screenshots.mjs');
  assert.deepEqual(screenshotOptions(['--out', '/tmp/x', '--width', '1024', '--height', '768']),
    { out: '/tmp/x', width: 1024, height: 768, keepDemo: false });
});
