// The two password-recovery steps against the outside password-reset service: asking for a
// reset link, and setting a new password from such a link.
import { byId } from '../core/frame/dom.js';
import { closeOverlay, openOverlay } from '../core/frame/overlay.js';
import { showInfo, showWarning, showError } from '../core/frame/dialogs.js';
import { errorMessage } from '../core/frame/text.js';
import { getPageSetting } from '../core/settings.js';
import { parseResetParamsFromUrl, addressWithoutParams } from './reset-link.js';
import { isLoginInProgress } from './session-lifecycle.js';
import { isSignedIn } from '../core/session/state.js';
import { PASSWORD_TOO_SHORT, isAcceptablePassword } from '../core/session/password-rule.js';
import { EVENTS, subscribe } from '../core/events.js';


export function resetServiceUrl(path) {
  const base = String(getPageSetting('PASSWORD_RESET_SERVICE_URL') || '').replace(/\/+$/, '');
  return base + path;
}

function postJson(path, body) {
  return fetch(resetServiceUrl(path), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
    cache: 'no-store',
  });
}

export async function handleForgotPassword() {
  const email = String(byId('loginEmail')?.value ?? '').trim();
  if (!email) {
    showWarning('Email required', 'Enter your email address above, then tap Forgot password again.');
    return;
  }
  const btn = byId('forgotPasswordBtn');
  if (btn) btn.disabled = true;
  try {
    // The answer is not read: the service never tells whether the account exists.
    await postJson('/forgot-password', { email });
    showInfo('Check your email',
      'If an account exists for this email, a password reset link has been sent. Please check your inbox (and spam folder).');
  } catch (err) {
    showError('Reset failed', errorMessage(err, 'Unable to send reset email'));
  } finally {
    // A login under way enables the button itself when it ends.
    if (btn && !isLoginInProgress()) btn.disabled = false;
  }
}

const RESET_FIELDS = ['resetEmail', 'resetToken', 'resetNewPassword', 'resetConfirmPassword'];

function setValue(id, value) {
  const el = byId(id);
  if (el) el.value = value;
}

export function openResetOverlay(email, token) {
  setValue('resetEmail', String(email ?? '').trim());
  setValue('resetToken', String(token ?? '').trim());
  setValue('resetNewPassword', '');
  setValue('resetConfirmPassword', '');
  openOverlay('resetOverlay', 'resetNewPassword');
}

export function closeResetOverlay() {
  closeOverlay('resetOverlay');
  for (const id of RESET_FIELDS) setValue(id, '');
}

// Drops query and fragment from the address without reloading, so the token does not stay
// visible; a refusal is ignored.
export function stripResetParamsFromUrl() {
  try {
    const path = addressWithoutParams(window.location.href);
    if (path !== null) window.history.replaceState(null, '', path);
  } catch {
    // some origins refuse history changes; the dialog is open either way
  }
}

// At boot: a reset link opens the dialog. Returns whether it was one.
export function openResetLinkFromAddress(href = window.location.href) {
  const params = parseResetParamsFromUrl(href);
  if (!params) return false;
  openResetOverlay(params.email, params.token);
  stripResetParamsFromUrl();
  return true;
}

// A reset link handed over by the shell while the app runs (the link was opened again). The
// dialog belongs to the login card, so a signed-in user is asked to log out first.
export function openResetLinkFromShell(payload) {
  const email = String(payload?.email ?? '').trim();
  const token = String(payload?.token ?? '').trim();
  if (!email || !token) return;
  if (isSignedIn()) {
    showWarning(...LOG_OUT_FIRST);
    return;
  }
  openResetOverlay(email, token);
}

async function readJson(res) {
  try {
    return await res.json();
  } catch {
    return null;
  }
}

export async function handleResetSubmit(ev) {
  if (ev) ev.preventDefault();
  const email = String(byId('resetEmail')?.value ?? '').trim();
  const token = String(byId('resetToken')?.value ?? '').trim();
  const newPassword = String(byId('resetNewPassword')?.value ?? '');
  const confirmPassword = String(byId('resetConfirmPassword')?.value ?? '');

  if (!email || !token) {
    showError('Invalid link', 'This reset link is missing required information. Please request a new reset link.');
    closeResetOverlay();
    return;
  }
  if (!isAcceptablePassword(newPassword)) {
    showWarning('Password too short', PASSWORD_TOO_SHORT);
    return;
  }
  if (newPassword !== confirmPassword) {
    showWarning('Passwords do not match', 'Please make sure both password fields match.');
    return;
  }

  const btn = byId('resetSubmitBtn');
  if (btn) btn.disabled = true;
  try {
    const res = await postJson('/reset-password', { email, token, newPassword });
    const body = await readJson(res);
    if (res.ok && body && body.ok === true) {
      closeResetOverlay();
      setValue('loginEmail', email);
      setValue('loginPassword', '');
      if (btn) btn.disabled = false;
      // The dialog takes the focus while it is open; the password field gets it afterwards.
      await showInfo('Password updated', 'Your password was updated. You can now log in with your new password.');
      try {
        byId('loginPassword')?.focus({ preventScroll: true });
      } catch {
        // focus is a nicety
      }
      return;
    }
    const said = body && typeof body === 'object' && typeof body.error === 'string' && body.error.trim() ? body.error : '';
    showError('Reset failed', said || 'Reset failed');
  } catch (err) {
    showError('Reset failed', errorMessage(err));
  } finally {
    if (btn) btn.disabled = false;
  }
}

const LOG_OUT_FIRST = ['Log out first', 'A password reset link was opened. Log out, then open the link from the email again.'];

// A link handed over during a login opened the dialog over the login card; once that login has
// signed someone in, the dialog belongs to nobody: it closes and the new user is told why.
function closeResetDialogAtSignIn() {
  if (byId('resetOverlay')?.classList.contains('hidden') !== false) return;
  closeResetOverlay();
  showWarning(...LOG_OUT_FIRST);
}

export function wireResetOverlay() {
  // Subscribed before the features, so it runs as the login's first step.
  subscribe(EVENTS.signedIn, closeResetDialogAtSignIn);
  byId('resetForm')?.addEventListener('submit', handleResetSubmit);
  byId('resetCancelBtn')?.addEventListener('click', () => closeResetOverlay());
  const overlay = byId('resetOverlay');
  // Only the dimmed area around the dialog closes it, not a click inside.
  overlay?.addEventListener('click', (ev) => {
    if (ev.target === overlay) closeResetOverlay();
  });
}
