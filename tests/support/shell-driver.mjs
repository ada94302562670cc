// Launches the built shell with the DevTools Protocol open on loopback and drives its page:
// Runtime.evaluate, Input.* and Page.captureScreenshot over the page target's WebSocket.
// (Playwright's connectOverCDP does not work with this engine version.)
import { spawn } from 'node:child_process';
import { copyFileSync, mkdtempSync, mkdirSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import WebSocket from 'ws';
import { freePort } from './firestore-emulator.mjs';
import { collectOutput } from './process-output.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const SHELL_BINARY = process.env.ORVANE_SHELL_BINARY || join(root, 'build', 'bin', 'orvane-ai');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A private folder with a copy of the shell, so that a test can put a backend beside it,
// and a private application data folder.
export function makeShellSandbox() {
  const dir = mkdtempSync(join(tmpdir(), 'orvane-shell-'));
  const binDir = join(dir, 'bin');
  const dataHome = join(dir, 'data');
  mkdirSync(binDir);
  mkdirSync(dataHome);
  const binary = join(binDir, 'orvane-ai');
  copyFileSync(SHELL_BINARY, binary);
  return {
    dir, binDir, dataHome, binary,
    appDataDir: join(dataHome, 'com.brindlewick.app'),
    remove: () => rmSync(dir, { recursive: true, force: true }),
  };
}

class CdpSession {
  constructor(ws) {
    this.ws = ws;
    this.nextId = 1;
    this.pending = new Map();
    this.eventHandlers = new Set();
    ws.on('message', (data) => {
      const msg = JSON.parse(data.toString());
      if (msg.id && this.pending.has(msg.id)) {
        const { resolve: ok, reject } = this.pending.get(msg.id);
        this.pending.delete(msg.id);
        if (msg.error) reject(new Error(`${msg.error.message} ${msg.error.data || ''}`));
        else ok(msg.result);
      } else if (msg.method) {
        for (const h of this.eventHandlers) h(msg);
      }
    });
    ws.on('close', () => {
      for (const { reject } of this.pending.values()) reject(new Error('DevTools connection closed'));
      this.pending.clear();
    });
  }

  send(method, params = {}) {
    const id = this.nextId++;
    return new Promise((ok, reject) => {
      this.pending.set(id, { resolve: ok, reject });
      this.ws.send(JSON.stringify({ id, method, params }));
    });
  }

  // Evaluates an expression in the page (awaiting a promise) and returns its value.
  async evaluate(expression, { timeoutMs = 30_000 } = {}) {
    let timer;
    const result = await Promise.race([
      this.send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true, userGesture: true }),
      new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error(`evaluate timed out: ${expression.slice(0, 200)}`)), timeoutMs);
      }),
    ]).finally(() => clearTimeout(timer));
    if (result.exceptionDetails) {
      const d = result.exceptionDetails;
      throw new Error(`page threw: ${d.exception?.description || d.exception?.value || d.text}`);
    }
    return result.result.value;
  }

  // Polls an expression until it yields a truthy value. On a timeout the error also says what the
  // page showed (its screen and any dialog), since CI keeps only the output.
  async waitFor(expression, { timeoutMs = 30_000, intervalMs = 100 } = {}) {
    const deadline = Date.now() + timeoutMs;
    let last;
    while (Date.now() < deadline) {
      try {
        last = await this.evaluate(expression);
        if (last) return last;
      } catch (e) {
        last = e.message;
      }
      await sleep(intervalMs);
    }
    throw new Error(`timed out waiting for: ${expression} (last: ${JSON.stringify(last)}; page: ${await this.describePage()})`);
  }

  // The shown screens and the open dialog, in a line.
  async describePage() {
    try {
      return JSON.stringify(await this.evaluate(`(() => {
        const shown = (el) => !el.classList.contains('hidden') && el.getClientRects().length > 0;
        const overlay = document.getElementById('modalOverlay');
        const dialog = overlay && shown(overlay)
          ? { title: document.getElementById('modalTitle')?.textContent, message: document.getElementById('modalMsg')?.textContent }
          : null;
        return { screens: [...document.querySelectorAll('.screen')].filter(shown).map((s) => s.id), dialog,
          status: document.getElementById('statusText')?.textContent ?? null };
      })()`, { timeoutMs: 5_000 }));
    } catch (e) {
      return `unknown (${e.message})`;
    }
  }

  async screenshot(path) {
    const { data } = await this.send('Page.captureScreenshot', { format: 'png' });
    // A test file run on its own may be the first to take one.
    mkdirSync(dirname(path), { recursive: true });
    writeFileSync(path, Buffer.from(data, 'base64'));
    return path;
  }

  async click(x, y) {
    for (const type of ['mousePressed', 'mouseReleased'])
      await this.send('Input.dispatchMouseEvent', { type, x, y, button: 'left', clickCount: 1 });
  }

  // Clicks the middle of the element once it can take the click: shown, enabled and not covered
  // (a button is shown only after the user's rights have loaded; a dialog may still be closing).
  // The element itself must receive the click: one dispatched while the page was still laying out
  // can land beside it, and is then sent again.
  async clickElement(id, { timeoutMs = 30_000 } = {}) {
    const mark = `__clicked_${id}_${this.nextId}`;
    const where = `(() => {
      const el = document.getElementById(${JSON.stringify(id)});
      if (!el) return { why: 'no such element' };
      if (el.disabled) return { why: 'disabled' };
      const r = el.getBoundingClientRect();
      if (!(r.width > 0 && r.height > 0)) return { why: 'not shown' };
      const x = r.left + r.width / 2, y = r.top + r.height / 2;
      if (x < 0 || y < 0 || x >= innerWidth || y >= innerHeight) return { why: 'outside the window' };
      const top = document.elementFromPoint(x, y);
      if (top && top !== el && !el.contains(top)) return { why: 'covered by ' + (top.id || top.className || top.tagName) };
      window[${JSON.stringify(mark)}] = false;
      el.addEventListener('click', () => { window[${JSON.stringify(mark)}] = true; }, { once: true, capture: true });
      return { x, y };
    })()`;
    const deadline = Date.now() + timeoutMs;
    let missed = 0;
    for (;;) {
      const box = await this.evaluate(where);
      if (!box.why) {
        await this.click(box.x, box.y);
        const received = await this.waitFor(`window[${JSON.stringify(mark)}] === true`, { timeoutMs: 2_000 }).catch(() => false);
        if (received) return;
        missed += 1;
        console.log(`# the click on #${id} did not reach it; sending it again (page: ${await this.describePage()})`);
      }
      if (Date.now() >= deadline) {
        throw new Error(`cannot click #${id}: ${box.why || `${missed} click(s) did not reach it`}; page: ${await this.describePage()}`);
      }
      await sleep(100);
    }
  }

  async type(text) {
    await this.send('Input.insertText', { text });
  }

  close() {
    try { this.ws.close(); } catch { /* gone */ }
  }
}

async function pageTarget(port, deadline) {
  while (Date.now() < deadline) {
    try {
      const res = await fetch(`http://127.0.0.1:${port}/json`);
      const targets = await res.json();
      const page = targets.find((t) => t.type === 'page' && t.webSocketDebuggerUrl);
      if (page) return page;
    } catch { /* not up yet */ }
    await sleep(100);
  }
  throw new Error('the shell opened no DevTools page target in time');
}

async function sessionOn(target) {
  const ws = new WebSocket(target.webSocketDebuggerUrl, { perMessageDeflate: false, maxPayload: 512 * 1024 * 1024 });
  await new Promise((ok, reject) => { ws.once('open', ok); ws.once('error', reject); });
  const session = new CdpSession(ws);
  await session.send('Runtime.enable');
  await session.send('Page.enable');
  return session;
}

// Connects to the page of a shell started elsewhere with QTWEBENGINE_REMOTE_DEBUGGING on `port`
// (within `timeoutMs`); close() leaves the shell running.
export async function connectToShell(port, { timeoutMs = 60_000 } = {}) {
  return sessionOn(await pageTarget(port, Date.now() + timeoutMs));
}

// Starts the shell and connects to its page. Options: binary, dataHome, config (object written to
// a file named by ORVANE_CONFIG), env (extra variables), args (command-line arguments),
// engineSandbox (keep the engine's sandbox on: for a shell run as a normal user). Returns the CDP
// session plus process info.
export async function launchShell({
  binary = SHELL_BINARY, dataHome, config, env = {}, args = [], timeoutMs = 60_000, engineSandbox = false,
} = {}) {
  const port = await freePort();
  const childEnv = {
    ...process.env,
    QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
    // As root the engine's sandbox cannot start; the product itself never turns it off.
    QTWEBENGINE_DISABLE_SANDBOX: '1',
    QT_QPA_PLATFORM: process.env.ORVANE_TEST_QPA || 'offscreen',
    QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu --disable-background-networking',
    // Offline: an empty hub address keeps the backend from downloading a Whisper model.
    ORVANE_WHISPER_HUB_URL: '',
    ...env,
  };
  if (engineSandbox) delete childEnv.QTWEBENGINE_DISABLE_SANDBOX;
  let configDir;
  if (dataHome) childEnv.XDG_DATA_HOME = dataHome;
  if (config !== undefined) {
    configDir = mkdtempSync(join(tmpdir(), 'orvane-config-'));
    const file = join(configDir, 'config.json');
    writeFileSync(file, typeof config === 'string' ? config : JSON.stringify(config));
    childEnv.ORVANE_CONFIG = file;
  }
  const child = spawn(binary, args, { env: childEnv, stdio: ['ignore', 'pipe', 'pipe'] });
  const stderr = collectOutput(child.stderr, "the shell's standard error");
  const stdout = collectOutput(child.stdout, "the shell's standard output");
  const exited = new Promise((r) => child.once('exit', (code, signal) => r({ code, signal })));

  const deadline = Date.now() + timeoutMs;
  let target;
  try {
    target = await Promise.race([
      pageTarget(port, deadline),
      exited.then(async (e) => {
        const said = await stderr.whole({ timeoutMs: 5000 }).catch(() => stderr.text());
        throw new Error(`the shell exited early (${JSON.stringify(e)}):\n${said}`);
      }),
    ]);
  } catch (e) {
    child.kill('SIGKILL');
    throw e;
  }
  const session = await sessionOn(target);

  session.process = child;
  session.port = port;
  // What has arrived so far; a test waits with waitForStderr or stderrUpToNow instead.
  session.stderr = stderr.text;
  session.stdout = stdout.text;
  // Resolves with the first match of pattern on standard error, waiting for it with a time limit.
  session.waitForStderr = stderr.waitFor;
  // Standard error up to now: the shell writes a marker through its own (ordered, flushed)
  // diagnostics, and once the marker has arrived so has everything the shell wrote before it.
  // The settle point for checking that something was never written.
  let markers = 0;
  session.stderrUpToNow = async ({ timeoutMs } = {}) => {
    const label = `test marker ${++markers}`;
    await session.evaluate(`orvaneBridge.invoke('log_to_terminal', { label: ${JSON.stringify(label)}, text: '' })`);
    await stderr.waitFor(`\n========== ${label} ==========\n`, { timeoutMs });
    return stderr.text();
  };
  session.exited = exited;
  session.waitForLoad = () => session.waitFor(`document.readyState === 'complete' && location.href`, { timeoutMs });
  session.quit = async () => {
    session.close();
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      const t = setTimeout(() => child.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(t);
    }
    // The engine's helper processes share these pipes and may outlive the shell for a while.
    child.stdout.destroy();
    child.stderr.destroy();
    if (configDir) rmSync(configDir, { recursive: true, force: true });
  };
  return session;
}
