// Page settings: built-in defaults, overridden by the `page` block that the shell hands over in
// window.ORVANE_CONFIG before any page script runs. Importing this module also installs the two
// page-wide error handlers, so main.js imports it first.

export const DEFAULT_PAGE_SETTINGS = Object.freeze({
  PASSWORD_RESET_SERVICE_URL: 'http://127.0.0.1:8787',
  // The clinic access service (sign-in, team passwords, the AI pass-through). Set, the page signs
  // in through it and the store's rules know who asks; empty, the page checks passwords itself
  // against the store, which then must be protected some other way.
  CLINIC_ACCESS_URL: '',
  BACKEND_BUNDLE_URL: '',
  BACKEND_BUNDLE_SHA256: '',
  INTERNET_CHECK_URL: 'https://www.gstatic.com/generate_204',
  OPENAI_BASE_URL: 'https://api.openai.com',
  OPENAI_BILLING_URL: 'https://platform.openai.com/settings/organization/billing',
  OPENAI_PLAYGROUND_URL: 'https://platform.openai.com/playground',
  DEFAULT_APP_LOGO: 'logo.png',
  // How long a cloud-store read or write may take before it is reported as failed.
  STORE_WRITE_TIMEOUT_MS: '20000',
  // Report generation: the model asked for, how long the service may take, and whether prompts
  // and answers are written to the terminal ("off" switches that off).
  OPENAI_REPORT_MODEL: 'gpt-5-mini',
  OPENAI_REQUEST_TIMEOUT_MS: '600000',
  REPORT_FLOW_DEBUG: 'on',
  // Whether the report is asked for as a stream and shown as it is written: "on" or "off"; empty,
  // on only when OPENAI_BASE_URL names this computer (a local writer), so OpenAI is asked as before.
  OPENAI_STREAM: '',
});

// Addresses read once and trimmed; empty means the default. The bundle address and digest are
// taken as they stand: an empty address means no install step.
const AS_IS = new Set(['BACKEND_BUNDLE_URL', 'BACKEND_BUNDLE_SHA256']);
// Settings that hold a number; a JSON number is taken as its text.
const NUMERIC = new Set(['STORE_WRITE_TIMEOUT_MS', 'OPENAI_REQUEST_TIMEOUT_MS']);
// Switches; a JSON true or false is taken as "on" or "off".
const FLAGS = new Set(['REPORT_FLOW_DEBUG', 'OPENAI_STREAM']);

/** Merges overrides over the defaults. Non-text override values are ignored. */
export function mergePageSettings(defaults, overrides) {
  const out = { ...defaults };
  const src = overrides && typeof overrides === 'object' && !Array.isArray(overrides) ? overrides : {};
  for (const [name, given] of Object.entries(src)) {
    let raw = NUMERIC.has(name) && Number.isFinite(given) ? String(given) : given;
    if (FLAGS.has(name) && typeof given === 'boolean') raw = given ? 'on' : 'off';
    if (typeof raw !== 'string') continue;
    if (AS_IS.has(name)) { out[name] = raw; continue; }
    const v = raw.trim();
    out[name] = v || (name in defaults ? defaults[name] : '');
  }
  for (const name of Object.keys(defaults)) {
    if (!AS_IS.has(name)) out[name] = String(out[name] ?? '').trim() || defaults[name];
  }
  return Object.freeze(out);
}

function shellConfig() {
  try {
    const c = globalThis.ORVANE_CONFIG;
    return c && typeof c === 'object' ? c : {};
  } catch {
    return {};
  }
}

/** The page settings in force. */
export const pageSettings = mergePageSettings(DEFAULT_PAGE_SETTINGS, shellConfig().page);

/** One page setting by name ('' when unknown). */
export function getPageSetting(name) {
  return pageSettings[name] ?? '';
}

/** A positive whole number of milliseconds from a setting's text, else the fallback. */
export function positiveMs(text, fallback) {
  const t = String(text ?? '').trim();
  if (!/^\d+(\.\d+)?$/.test(t)) return fallback;
  const n = Math.round(Number(t));
  return n > 0 ? n : fallback;
}

/**
 * Like positiveMs, but capped at ten minutes so that a typo cannot make a wait endless.
 */
export function parseTimeoutMs(text, fallback) {
  const n = positiveMs(text, null);
  return n === null ? fallback : Math.min(n, 600_000);
}

/** How long a cloud-store call may take, in milliseconds. */
export function getStoreTimeoutMs() {
  return parseTimeoutMs(pageSettings.STORE_WRITE_TIMEOUT_MS, Number(DEFAULT_PAGE_SETTINGS.STORE_WRITE_TIMEOUT_MS));
}

/** The cloud-client block of the shell's configuration (may be empty). */
export function getFirebaseConfig() {
  const f = shellConfig().firebase;
  return f && typeof f === 'object' ? f : {};
}

/** The status text a page-wide error handler writes. */
export function scriptErrorStatus(message) {
  const m = message == null ? '' : String(message);
  return `Script error: ${m || 'unknown'}`;
}

export function promiseErrorStatus(reason) {
  let text = '';
  if (reason != null) {
    const msg = typeof reason === 'object' && 'message' in reason ? reason.message : undefined;
    text = msg != null && String(msg) !== '' ? String(msg) : String(reason);
  }
  return `Promise error: ${text || 'unknown'}`;
}

function writeStatus(text) {
  const el = document.getElementById('statusText');
  if (el) el.textContent = text;
}

function installPageErrorHandlers() {
  const w = globalThis.window;
  if (!w || typeof w.addEventListener !== 'function') return;
  w.addEventListener('error', (ev) => {
    try {
      // The error's own message; the event's text carries an "Uncaught …" prefix.
      const own = ev && ev.error && typeof ev.error === 'object' ? ev.error.message : undefined;
      writeStatus(scriptErrorStatus(own || (ev && ev.message)));
    } catch { /* never throw from here */ }
  });
  w.addEventListener('unhandledrejection', (ev) => {
    try { writeStatus(promiseErrorStatus(ev ? ev.reason : undefined)); } catch { /* never throw from here */ }
  });
}

installPageErrorHandlers();
