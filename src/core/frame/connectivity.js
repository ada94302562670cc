// Connectivity monitor: a red indicator in the header while the internet seems unreachable.
// Nothing else depends on the flag; cloud and service calls are attempted regardless.
import { byId } from './dom.js';
import { getPageSetting } from '../settings.js';
import { buildProbeUrl } from './probe-url.js';

export const INTERNET_CHECK_INTERVAL_MS = 15000;
export const INTERNET_CHECK_TIMEOUT_MS = 4000;

let isInternetReachable = typeof navigator === 'undefined' || navigator.onLine !== false;
let internetCheckTimer = null;
let internetCheckInFlight = false;
let listening = false;

export function getInternetReachable() {
  return isInternetReachable;
}

export function renderInternetIndicator() {
  const el = byId('internetIndicator');
  if (!el) return;
  el.classList.toggle('hidden', isInternetReachable);
  el.setAttribute('aria-hidden', isInternetReachable ? 'true' : 'false');
}

// Told when the flag turns from unreachable to reachable (work waiting for a connection).
const restoredListeners = new Set();
export function onInternetRestored(listener) {
  restoredListeners.add(listener);
  return () => restoredListeners.delete(listener);
}

export function setInternetReachable(flag) {
  const restored = !isInternetReachable && !!flag;
  isInternetReachable = !!flag;
  renderInternetIndicator();
  if (!restored) return;
  for (const fn of [...restoredListeners]) {
    try { fn(); } catch (err) { console.error('Connectivity listener failed:', err && err.message ? err.message : err); }
  }
}

/** One probe; resolves with the flag. At most one is under way at a time. */
export async function probeInternetConnection() {
  if (internetCheckInFlight) return isInternetReachable;
  if (typeof navigator !== 'undefined' && navigator.onLine === false) {
    setInternetReachable(false);
    return false;
  }
  internetCheckInFlight = true;
  const ctrl = new AbortController();
  const timer = setTimeout(() => ctrl.abort(), INTERNET_CHECK_TIMEOUT_MS);
  try {
    // Opaque request: any answer at all, whatever its status, means reachable.
    await fetch(buildProbeUrl(getPageSetting('INTERNET_CHECK_URL'), Date.now()), {
      method: 'GET', mode: 'no-cors', cache: 'no-store', credentials: 'omit', signal: ctrl.signal,
    });
    setInternetReachable(true);
  } catch {
    setInternetReachable(false);
  } finally {
    clearTimeout(timer);
    internetCheckInFlight = false;
  }
  return isInternetReachable;
}

export function startInternetMonitor() {
  renderInternetIndicator();
  if (!listening) {
    listening = true;
    window.addEventListener('online', () => {
      setInternetReachable(true);
      probeInternetConnection();
    });
    window.addEventListener('offline', () => setInternetReachable(false));
  }
  if (internetCheckTimer) clearInterval(internetCheckTimer);
  internetCheckTimer = setInterval(() => { probeInternetConnection(); }, INTERNET_CHECK_INTERVAL_MS);
  probeInternetConnection();
}
