// Requests to the clinic access service, the page's way in when the page setting
// CLINIC_ACCESS_URL is set (the secured mode): sign-in, team passwords and the AI pass-through.
// Every request settles within the store's time limit, so a service that never answers is
// reported like a store that never answers.
import { getPageSetting, getStoreTimeoutMs } from '../settings.js';
import { errorMessage, secondsText } from '../frame/text.js';

/** The service's base address without trailing "/", or '' when the page works without it. */
export function clinicAccessUrl() {
  return String(getPageSetting('CLINIC_ACCESS_URL') || '').trim().replace(/\/+$/, '');
}

export const isSecuredMode = () => clinicAccessUrl() !== '';

/**
 * POSTs a JSON body to a path of the service. → { status, body } where body is the parsed JSON
 * answer or null. Fails, with a message for the user, when the service cannot be reached or does
 * not answer in time.
 */
export async function postToClinicAccess(path, body, { idToken = '' } = {}) {
  const ms = getStoreTimeoutMs();
  const headers = { 'Content-Type': 'application/json' };
  if (idToken) headers.Authorization = `Bearer ${idToken}`;
  const silent = () => new Error(`The clinic access service did not answer within ${secondsText(ms)}. Check the connection and try again.`);
  // The shell's web engine predates AbortSignal.timeout.
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), ms);
  try {
    let res;
    try {
      res = await fetch(clinicAccessUrl() + path, {
        method: 'POST', headers, body: JSON.stringify(body), signal: abort.signal,
      });
    } catch (err) {
      if (abort.signal.aborted) throw silent();
      throw new Error(`The clinic access service could not be reached (${errorMessage(err)}).`);
    }
    let parsed = null;
    try {
      parsed = await res.json();
    } catch (err) {
      if (abort.signal.aborted) throw silent();
      // Not JSON: callers go by the status.
    }
    return { status: res.status, body: parsed && typeof parsed === 'object' ? parsed : null };
  } finally {
    clearTimeout(timer);
  }
}

// The message of a refused request: the service's own text when it gave one.
export function refusalMessage({ status, body }) {
  const text = body && typeof body.error === 'string' ? body.error.trim() : '';
  return text || `The clinic access service refused the request (HTTP ${status}).`;
}
