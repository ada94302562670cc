#!/usr/bin/env node
// Takes the pictures of README.md and docs/ from the built shell driving the demo, so they show
// the app as it is: scripts/run-demo.sh runs whole (DEMO_SPEECH=1 plays a consultation while a
// recording runs), in a demo folder of its own, with the shell's DevTools port open on loopback;
// this script logs in, adds a patient, records the consultation until the transcript shows,
// saves a report and opens it in the viewer, exports it as a PDF, and takes a PNG of each step.
// Called by `make screenshots` after `make build`; not part of `make test`.
import { spawn } from 'node:child_process';
import { createWriteStream, existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { readCommandLine, refuse } from './lib/command-line.mjs';
import { connectToShell } from '../tests/support/shell-driver.mjs';
import { createServer } from 'node:net';
import { visible } from '../tests/support/app-fixture.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const SCRIPT = 'screenshots';
const USAGE = `usage: node scripts/screenshots.mjs [--out FOLDER] [--width PIXELS] [--height PIXELS] [--keep-demo]
  --out        where the PNG files go (default docs/images)
  --width      the window's width in CSS pixels (default 1280)
  --height     the window's height in CSS pixels (default 860)
  --keep-demo  leave the run's demo folder (its logs and mail) in place and print where it is
The report writer is the demo's (LOCAL_WRITER_MODEL picks another local model; OPENAI_API_KEY uses OpenAI).`;

const MINUTE = 60_000;
// The name the consultation's clinician uses.
const PATIENT = 'Sam Patel';
// Visit 1 of tests/data/consultations lasts 74 s; the recording runs a little longer.
const RECORD_SECONDS = 80;

/** The run's options, or a refusal (status 2) naming what is wrong. */
export function screenshotOptions(argv) {
  const values = readCommandLine(SCRIPT, USAGE, {
    out: { type: 'string', default: join(root, 'docs', 'images') },
    width: { type: 'string', default: '1280' },
    height: { type: 'string', default: '860' },
    'keep-demo': { type: 'boolean', default: false },
  }, argv);
  const size = (name) => {
    const n = Number(values[name]);
    if (!Number.isInteger(n) || n < 640 || n > 3840) refuse(SCRIPT, USAGE, `--${name} must be a whole number from 640 to 3840`);
    return n;
  };
  return { out: resolve(values.out), width: size('width'), height: size('height'), keepDemo: values['keep-demo'] };
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A free port below the ephemeral range, where the demo script's own free ports come from: a port
// given back there may be handed out again before the shell opens its DevTools port on it.
async function devtoolsPort() {
  for (let tries = 0; tries < 50; tries++) {
    const port = 20000 + Math.floor(Math.random() * 12000);
    const free = await new Promise((r) => {
      const probe = createServer().once('error', () => r(false));
      probe.listen(port, '127.0.0.1', () => probe.close(() => r(true)));
    });
    if (free) return port;
  }
  throw new Error('no free port for the DevTools Protocol');
}
const say = (text) => console.log(`${SCRIPT}: ${text}`);

// The demo in a process group of its own: the shell, its display and the demo script are ended
// together, and the script's exit handler then stops the servers it started.
function startDemo({ demoDir, port, password, downloads }) {
  const log = createWriteStream(join(demoDir, 'run-demo.out'));
  const child = spawn('bash', [join(root, 'scripts', 'run-demo.sh')], {
    cwd: root,
    detached: true,
    stdio: ['ignore', 'pipe', 'pipe'],
    env: {
      ...process.env,
      ORVANE_DEMO_DIR: demoDir,
      ORVANE_ADMIN_PASSWORD: password,
      DEMO_SPEECH: '1',
      DEMO_VISIT: '1',
      DEMO_BUNDLE_SECONDS: '0',
      DEMO_MODEL_SECONDS: '0',
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
      QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu --disable-background-networking',
      // Exports go to this run's own Downloads folder, never the developer's.
      XDG_CONFIG_HOME: downloads.configHome,
    },
  });
  child.stdout.pipe(log);
  child.stderr.pipe(log);
  const exited = new Promise((r) => child.once('exit', (code, signal) => r({ code, signal })));
  // The shell runs on without its DevTools port; waiting for the port would then last the whole limit.
  const noDevtools = new Promise((_, reject) => {
    let tail = '';
    const watch = (chunk) => {
      tail = (tail + chunk).slice(-4096);
      if (tail.includes('Cannot start http server for devtools')) reject(new Error(`the shell could not open its DevTools port ${port}`));
    };
    child.stdout.on('data', watch);
    child.stderr.on('data', watch);
  });
  noDevtools.catch(() => {});
  return { child, exited, log, noDevtools };
}

async function stopDemo(demo) {
  if (demo.child.exitCode !== null || demo.child.signalCode !== null) return;
  try { process.kill(-demo.child.pid, 'SIGTERM'); } catch { /* already gone */ }
  const ended = await Promise.race([demo.exited.then(() => true), sleep(60_000).then(() => false)]);
  if (!ended) {
    say('the demo did not stop within 60 s; killing it');
    try { process.kill(-demo.child.pid, 'SIGKILL'); } catch { /* already gone */ }
    await Promise.race([demo.exited, sleep(10_000)]);
  }
}

async function takePicture(shell, folder, name) {
  const file = await shell.screenshot(join(folder, name));
  say(`${name}: ${Math.round(statSync(file).size / 1024)} KB`);
  return file;
}

const text = (id) => `document.getElementById(${JSON.stringify(id)}).textContent`;
const modalButton = (label) =>
  `(() => { const b = [...document.querySelectorAll('#modalBtns button')].find((x) => x.textContent === ${JSON.stringify(label)}); if (!b) return false; b.click(); return true; })()`;

async function drive(shell, { password, out, width, height, downloadDir }) {
  await shell.send('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: 1, mobile: false });
  await shell.waitFor(`document.body.dataset.boot === 'done'`, { timeoutMs: 2 * MINUTE });

  say('logging in');
  await shell.waitFor(visible('authScreen'));
  await shell.clickElement('loginEmail');
  await shell.type('admin@demo-clinic.example');
  await shell.clickElement('loginPassword');
  await shell.type(password);
  await takePicture(shell, out, 'login.png');
  await shell.clickElement('loginSubmitBtn');
  await shell.waitFor(visible('dashboardScreen'), { timeoutMs: MINUTE });

  say('waiting for the speech backend to install and load its model');
  await shell.waitFor(`${text('statusText')}.includes('Ready') && !document.getElementById('recordBtn').disabled`, { timeoutMs: 10 * MINUTE, intervalMs: 500 });

  say(`adding the patient ${PATIENT}`);
  await shell.clickElement('patientsBtn');
  await shell.waitFor(visible('patientsScreen'));
  await shell.clickElement('patientFullName');
  await shell.type(PATIENT);
  await shell.clickElement('patientSaveSelectBtn');
  await shell.waitFor(`document.getElementById('patientName').value === ${JSON.stringify(PATIENT)}`, { timeoutMs: MINUTE });
  await shell.clickElement('backFromPatientsBtn');
  await shell.waitFor(visible('dashboardScreen'));

  say(`recording the demo consultation for ${RECORD_SECONDS} s`);
  await shell.clickElement('recordBtn');
  await shell.waitFor(`${text('recordBtn')}.includes('Stop Recording')`, { timeoutMs: MINUTE });
  await sleep(RECORD_SECONDS * 1000);
  await shell.clickElement('recordBtn');
  await shell.waitFor(`document.getElementById('originalText').value.includes('Patient: ')`, { timeoutMs: 5 * MINUTE, intervalMs: 500 });
  await shell.waitFor(`${text('statusText')}.includes('Ready')`, { timeoutMs: 5 * MINUTE, intervalMs: 500 });
  // The transcript from its first turn.
  await shell.evaluate(`window.scrollTo(0, 0); for (const id of ['originalText', 'medicalText']) document.getElementById(id).scrollTop = 0; true`);
  await takePicture(shell, out, 'dashboard.png');

  say('saving a SOAP note (the report writer runs on this machine unless OPENAI_API_KEY is set)');
  await shell.clickElement('saveBtn');
  await shell.waitFor(`${text('modalTitle')} === 'Select report type'`, { timeoutMs: MINUTE });
  await shell.waitFor(modalButton('SOAP note'));
  await shell.waitFor(`${text('modalTitle')} === 'Export report'`, { timeoutMs: 20 * MINUTE, intervalMs: 1000 });
  await shell.waitFor(modalButton('Review…'));
  await shell.waitFor(visible('reportViewScreen'), { timeoutMs: MINUTE });
  await sleep(500);
  await takePicture(shell, out, 'report.png');

  say('exporting it as a PDF');
  await shell.waitFor(`(() => { const b = document.querySelector('#reportViewExport button[data-export="pdf"]'); if (!b) return false; b.click(); return true; })()`);
  await shell.waitFor(`${text('modalTitle')} === 'Saved'`, { timeoutMs: MINUTE });
  const pdfs = readdirSync(downloadDir).filter((f) => f.endsWith('.pdf'));
  if (!pdfs.length) throw new Error(`the export wrote no PDF into ${downloadDir}`);
  say(`exported ${pdfs.join(', ')}`);
}

async function main() {
  const options = screenshotOptions(process.argv.slice(2));
  if (!existsSync(join(root, 'build', 'bin', 'orvane-ai'))) refuse(SCRIPT, USAGE, 'build/bin/orvane-ai not found; run make build first');
  mkdirSync(options.out, { recursive: true });
  const demoDir = mkdtempSync(join(tmpdir(), 'orvane-screenshots-'));
  const configHome = join(demoDir, 'config');
  const downloadDir = join(demoDir, 'downloads');
  mkdirSync(configHome);
  mkdirSync(downloadDir);
  writeFileSync(join(configHome, 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloadDir}"\n`);
  const password = randomBytes(12).toString('base64url');
  const port = await devtoolsPort();
  say(`starting the demo in ${demoDir} (its output: ${join(demoDir, 'run-demo.out')})`);
  const demo = startDemo({ demoDir, port, password, downloads: { configHome } });

  let shell;
  let failure = null;
  const interrupted = new Promise((r) => {
    for (const signal of ['SIGINT', 'SIGTERM']) process.once(signal, () => r(new Error(`stopped by ${signal}`)));
  });
  const run = (async () => {
    // The first run fetches and converts the writer's model and the speech model: allow for it.
    shell = await connectToShell(port, { timeoutMs: 30 * MINUTE });
    await drive(shell, { password, downloadDir, ...options });
  })();
  const demoEnded = demo.exited.then((e) => { throw new Error(`the demo ended early (${JSON.stringify(e)}); see ${join(demoDir, 'run-demo.out')}`); });
  try {
    await Promise.race([run, demoEnded, demo.noDevtools, interrupted.then((e) => { throw e; })]);
  } catch (e) {
    failure = e;
  }
  shell?.close();
  await stopDemo(demo);
  demo.log.end();
  if (failure) {
    console.error(`${SCRIPT}: ${failure.message}`);
    console.error(`${SCRIPT}: the demo's folder is kept for reading: ${demoDir}`);
    process.exit(1);
  }
  if (options.keepDemo) say(`the demo's folder: ${demoDir}`);
  else rmSync(demoDir, { recursive: true, force: true });
  say(`done: ${options.out}`);
  process.exit(0);
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) main();
