// Page test harness: builds the page once per test process, serves it on loopback and opens it
// in Debian's Chromium with a scripted stand-in for the shell's command bridge.
//
//   const { page, stub, close } = await launchPage({ config, bridge, storage, path });
//
// config   the object the shell would hand over as window.ORVANE_CONFIG (frozen in the page).
//          Unless config.page.INTERNET_CHECK_URL is given, the connectivity probe points at the
//          harness's own server (a 204 answer), so no test reaches out to the internet.
//          Pass config: null to leave window.ORVANE_CONFIG undefined (the probe then uses the
//          built-in public address).
// bridge   false: no window.orvaneBridge at all (a plain browser);
//          { handlers: { command: 'js function source' } }: answers set before the page boots.
// storage  { key: value } written to localStorage once, before the first boot of this tab.
// path     what to open on the page's origin (default '/'), e.g. '/#/reset-password?email=..'.
// server   a server from holdPageServer() to serve the page on (default: a new one on any free
//          port), so that a service can be told the page's origin before the page opens.
// hooks    true: the page is built from a test entry that also sets window.__pageHooks to a few
//          of its modules (dialogs, progress, status, bridge, theme, clipboard, screens,
//          connectivity, permissions, settingsScreen, patients), the same instances the page uses, so a
//          test can call e.g. window.__pageHooks.dialogs.showModal(...) through page.evaluate.
//
// Downloads: with the stub present, the harness tells the page where each download went as the
// shell does (`download-started`, then `download-finished` once Chromium has written it), under
// the name the page suggested.
//
// Bridge stub inside the page: window.__bridgeStub = { calls: [{name,args}], handlers: {},
// listeners: {event: [fn]}, emit(event, payload) }. A handler's return value (or promise)
// resolves invoke(); a thrown error rejects it with its text; a command without handler
// resolves with null.
import { chromium } from 'playwright-core';
import { execFile } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, rmSync, existsSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');

export const CHROMIUM_ARGS = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

const builds = new Map();

function tempDir() {
  const dir = mkdtempSync(join(tmpdir(), 'orvane-page-'));
  process.on('exit', () => { try { rmSync(dir, { recursive: true, force: true }); } catch { /* gone */ } });
  return dir;
}

/**
 * Builds the page once per process into a temporary folder; resolves with the folder.
 * withHooks: the same files, with main.js bundled from the test entry instead.
 */
export function buildPageOnce({ withHooks = false } = {}) {
  const key = withHooks ? 'hooks' : 'page';
  if (!builds.has(key)) {
    builds.set(key, (async () => {
      const out = tempDir();
      await promisify(execFile)(process.execPath, [join(root, 'scripts', 'build-page.mjs'), out], { cwd: root });
      if (withHooks) {
        const { build } = await import('esbuild');
        await build({
          entryPoints: [join(root, 'tests', 'page', 'support', 'page-hooks-entry.js')],
          outfile: join(out, 'main.js'),
          allowOverwrite: true,
          bundle: true,
          format: 'esm',
          target: 'chrome102',
          logLevel: 'warning',
        });
      }
      return out;
    })());
  }
  return builds.get(key);
}

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8', '.png': 'image/png', '.json': 'application/json',
  '.svg': 'image/svg+xml', '.wasm': 'application/wasm', '.ttf': 'font/ttf',
};

/** A loopback HTTP server around a handler, on `port` (0: any free one); resolves with { url, port, close() }. */
export async function startHttpServer(handler, port = 0) {
  const sockets = new Set();
  const server = createServer(handler);
  server.on('connection', (s) => { sockets.add(s); s.on('close', () => sockets.delete(s)); });
  await new Promise((ok, fail) => { server.once('error', fail); server.listen(port, '127.0.0.1', ok); });
  const bound = server.address().port;
  return {
    url: `http://127.0.0.1:${bound}`,
    port: bound,
    close: () => new Promise((ok) => { for (const s of sockets) s.destroy(); server.close(() => ok()); }),
  };
}

/**
 * A page server that listens from now on and serves nothing until a page is launched on it
 * (launchPage's `server`), so that its origin can be given to a service that must let it in while
 * no other process can take the port in between. It stays listening across launches; close() ends it.
 */
export async function holdPageServer() {
  let serve = null;
  const http = await startHttpServer((req, res) => {
    if (serve) return serve(req, res);
    res.writeHead(503);
    res.end();
  });
  return { url: http.url, port: http.port, serve: (handler) => { serve = handler; }, close: http.close };
}

function staticHandler(dir) {
  return (req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    if (path === '/generate_204') {
      res.writeHead(204, { 'Access-Control-Allow-Origin': '*', 'Cache-Control': 'no-store' });
      res.end();
      return;
    }
    const rel = normalize(path === '/' ? '/index.html' : path).replace(/^([/\\])+/, '');
    const file = join(dir, rel);
    if (!file.startsWith(dir) || !existsSync(file) || !statSync(file).isFile()) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not found');
      return;
    }
    res.writeHead(200, { 'Content-Type': TYPES[extname(file)] || 'application/octet-stream', 'Cache-Control': 'no-store' });
    res.end(readFileSync(file));
  };
}

// Runs in the page before any of its scripts, on every navigation of the tab.
function pageInitScript({ config, hasConfig, bridge, handlers, storage }) {
  if (storage && !sessionStorage.getItem('__harnessSeeded')) {
    for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v);
    sessionStorage.setItem('__harnessSeeded', '1');
  }
  const deepFreeze = (o) => {
    if (o && typeof o === 'object') { Object.values(o).forEach(deepFreeze); Object.freeze(o); }
    return o;
  };
  if (hasConfig) Object.defineProperty(window, 'ORVANE_CONFIG', { value: deepFreeze(config), writable: false, configurable: false });
  const stub = {
    calls: [],
    handlers: {},
    listeners: {},
    emit(event, payload) {
      for (const fn of (stub.listeners[event] || []).slice()) fn({ payload });
      return (stub.listeners[event] || []).length;
    },
  };
  for (const [name, src] of Object.entries(handlers || {})) stub.handlers[name] = (0, eval)(`(${src})`);
  window.__bridgeStub = stub;
  if (!bridge) return;
  window.orvaneBridge = Object.freeze({
    invoke(name, args) {
      stub.calls.push({ name, args: args === undefined ? null : JSON.parse(JSON.stringify(args)) });
      const h = stub.handlers[name];
      return new Promise((ok, fail) => {
        try {
          Promise.resolve(h ? h(args) : null).then(
            (v) => ok(v === undefined ? null : v),
            (e) => fail(e && e.message !== undefined ? String(e.message) : String(e)),
          );
        } catch (e) {
          fail(e && e.message !== undefined ? String(e.message) : String(e));
        }
      });
    },
    listen(event, handler) {
      (stub.listeners[event] = stub.listeners[event] || []).push(handler);
      return Promise.resolve(() => {
        stub.listeners[event] = (stub.listeners[event] || []).filter((f) => f !== handler);
      });
    },
  });
}

/**
 * Opens the built page in a fresh headless Chromium.
 * Resolves with { page, context, browser, stub, baseUrl, logs, errors, close() } once the boot
 * sequence has finished (body[data-boot] set).
 */
export async function launchPage({ config, bridge = {}, storage = null, path = '/', hooks = false, waitForBoot = true, server: held = null } = {}) {
  const dir = await buildPageOnce({ withHooks: hooks });
  let server;
  if (held) {
    held.serve(staticHandler(dir));
    server = { url: held.url, close: async () => held.serve(null) };
  } else {
    server = await startHttpServer(staticHandler(dir));
  }
  const hasConfig = config !== null;
  let cfg = config === null ? undefined : JSON.parse(JSON.stringify(config || {}));
  if (cfg) {
    cfg.page = { ...(cfg.page || {}) };
    if (!('INTERNET_CHECK_URL' in cfg.page)) cfg.page.INTERNET_CHECK_URL = `${server.url}/generate_204`;
  }
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
  const context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
  const logs = [];
  const errors = [];
  await context.addInitScript(pageInitScript, {
    config: cfg, hasConfig, bridge: bridge !== false, handlers: (bridge && bridge.handlers) || {}, storage,
  });
  const page = await context.newPage();
  page.on('console', (m) => logs.push(`${m.type()}: ${m.text()}`));
  page.on('pageerror', (e) => errors.push(String(e && e.message ? e.message : e)));
  if (bridge !== false) reportDownloadsLikeTheShell(page);
  const close = async () => {
    await browser.close().catch(() => {});
    await server.close();
  };
  try {
    await page.goto(server.url + path);
    if (waitForBoot) await page.waitForSelector('body[data-boot]', { state: 'attached', timeout: 20000 });
  } catch (e) {
    await close();
    throw e;
  }
  return { page, context, browser, stub: stubHelpers(page), baseUrl: server.url, logs, errors, close };
}

function reportDownloadsLikeTheShell(page) {
  let nextId = 1;
  page.on('download', async (dl) => {
    const facts = { id: nextId++, suggestedName: dl.suggestedFilename(), fileName: dl.suggestedFilename() };
    const emit = (event, payload) => page.evaluate(([e, p]) => window.__bridgeStub.emit(e, p), [event, payload]).catch(() => {});
    const path = await dl.path().catch(() => null);
    await emit('download-started', { ...facts, path: path || '' });
    const failure = await dl.failure().catch((e) => String(e));
    await emit('download-finished', { ...facts, path: path || '', state: failure ? 'interrupted' : 'completed', error: failure || '' });
  });
}

function stubHelpers(page) {
  return {
    /** Every invocation so far: [{ name, args }]. */
    calls: () => page.evaluate(() => window.__bridgeStub.calls.slice()),
    clearCalls: () => page.evaluate(() => { window.__bridgeStub.calls.length = 0; }),
    /** Delivers a shell event to the page's listeners; resolves with their number. */
    emit: (event, payload) => page.evaluate(([e, p]) => window.__bridgeStub.emit(e, p), [event, payload]),
    /** Sets a command's answer from JavaScript source, e.g. '(args) => { throw new Error("x") }'. */
    setHandler: (name, source) => page.evaluate(([n, s]) => { window.__bridgeStub.handlers[n] = (0, eval)(`(${s})`); }, [name, source]),
    listenedEvents: () => page.evaluate(() => Object.keys(window.__bridgeStub.listeners).filter((k) => window.__bridgeStub.listeners[k].length)),
  };
}

/** The cloud-client settings for the Firestore emulator at host ("127.0.0.1:PORT"). */
export function emulatorFirebaseConfig(host, projectId) {
  return {
    apiKey: 'test-api-key', authDomain: `${projectId}.firebaseapp.com`, projectId,
    storageBucket: `${projectId}.appspot.com`, messagingSenderId: '1', appId: '1:1:web:1', emulatorHost: host,
  };
}

// ---- dialog helpers -------------------------------------------------------------------------

/** Waits for the modal dialog and reads it: { icon, title, message, buttons: [{label, primary}], wide, grid }. */
export async function readModal(page, { timeout = 10000 } = {}) {
  await page.waitForSelector('#modalOverlay:not(.hidden)', { timeout });
  return page.evaluate(() => ({
    icon: document.getElementById('modalIcon').textContent,
    title: document.getElementById('modalTitle').textContent,
    message: document.getElementById('modalMsg').textContent,
    buttons: [...document.querySelectorAll('#modalBtns button')].map((b) => ({
      label: b.textContent, primary: b.classList.contains('btn-indigo'),
    })),
    wide: document.getElementById('modalBox').classList.contains('modal--wide'),
    grid: document.getElementById('modalBtns').classList.contains('modal-btns--grid'),
  }));
}

/** Whether the dialog is open right now (no waiting). */
export function isModalOpen(page) {
  return page.evaluate(() => !document.getElementById('modalOverlay').classList.contains('hidden'));
}

/** Presses the open dialog's button with the given label (the first when omitted). */
export async function pressModalButton(page, label) {
  await page.waitForSelector('#modalOverlay:not(.hidden)');
  const buttons = page.locator('#modalBtns button');
  if (label === undefined) await buttons.first().click();
  else await buttons.filter({ hasText: label }).first().click();
}

/** Reads the open dialog and presses one of its buttons (default the first); resolves with what was read. */
export async function dismissModal(page, label) {
  const m = await readModal(page);
  await pressModalButton(page, label);
  return m;
}

/** Whether an element exists and does not carry the `hidden` class anywhere up its ancestors. */
export function isShown(page, id) {
  return page.evaluate((i) => {
    let el = document.getElementById(i);
    if (!el) return false;
    for (; el; el = el.parentElement) if (el.classList.contains('hidden')) return false;
    return true;
  }, id);
}

export function textOf(page, id) {
  return page.evaluate((i) => document.getElementById(i)?.textContent ?? null, id);
}
