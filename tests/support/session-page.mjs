// Helpers for page flows around login: seeding users and driving the login card.
import { hashPassword, ARGON2_PARAMS } from '../../src/core/session/password-hash.js';

// Cheap hashing for seeded users; the stored text names its parameters, so the page verifies
// it the same way as a hash made with the page's own parameters.
export const FAST_HASH = { ...ARGON2_PARAMS, memorySize: 1024, iterations: 1 };
export const fastHash = (password) => hashPassword(password, FAST_HASH);

// Reboots the page (fresh in-memory state, same local storage).
export async function reboot(page, baseUrl, path = '/') {
  // Via a blank page, so that an address differing only in its fragment still loads anew.
  await page.goto('about:blank');
  await page.goto(baseUrl + path);
  await page.waitForSelector('body[data-boot]', { state: 'attached' });
}

// Fills the card and presses "Login"; resolves when the sequence has ended, with what the user
// sees: { signedIn, modal: { icon, title, message } | null }.
export async function submitLogin(page, email, password) {
  await page.fill('#loginEmail', email);
  await page.fill('#loginPassword', password);
  await page.click('#loginSubmitBtn');
  await page.waitForFunction(() => {
    const modalOpen = !document.getElementById('modalOverlay').classList.contains('hidden');
    const signedIn = !document.getElementById('userBar').classList.contains('hidden');
    const busy = document.getElementById('loginSubmitBtn').disabled;
    return !busy && (modalOpen || signedIn);
  }, null, { timeout: 30000 });
  return page.evaluate(() => {
    const open = !document.getElementById('modalOverlay').classList.contains('hidden');
    return {
      signedIn: !document.getElementById('userBar').classList.contains('hidden'),
      modal: open ? {
        icon: document.getElementById('modalIcon').textContent,
        title: document.getElementById('modalTitle').textContent,
        message: document.getElementById('modalMsg').textContent,
      } : null,
    };
  });
}

export function localStorageSnapshot(page) {
  return page.evaluate(() => Object.fromEntries(Object.keys(localStorage).map((k) => [k, localStorage.getItem(k)])));
}

export async function sessionCache(page) {
  const parse = (s) => (s === null ? null : JSON.parse(s));
  const [user, clinic] = await page.evaluate(() => [localStorage.getItem('tarn_session_user_v1'), localStorage.getItem('tarn_session_clinic_v1')]);
  return { user: parse(user), clinic: parse(clinic) };
}
