// Self sign-up. The form is hidden and its tab disabled (accounts are created by clinic admins),
// but a submitted form still follows the rules: no duplicate e-mail, only a hashed credential.
import { byId } from '../core/frame/dom.js';
import { showInfo, showWarning, showError } from '../core/frame/dialogs.js';
import { errorMessage } from '../core/frame/text.js';
import { queryDocs, createDocWithGeneratedId, serverTime } from '../core/store/cloud.js';
import { hashPassword } from '../core/session/password-hash.js';
import { setAuthButtonsDisabled } from './login-card.js';

const FIELDS = ['signupName', 'signupEmail', 'signupPassword', 'signupConfirmPassword'];
const value = (id) => String(byId(id)?.value ?? '');

export async function handleSignupSubmit(ev) {
  if (ev) ev.preventDefault();
  const name = value('signupName').trim();
  const email = value('signupEmail').trim();
  const password = value('signupPassword');
  const confirmPassword = value('signupConfirmPassword');
  if (!name) {
    showWarning('Missing name', 'Please enter your full name.');
    return;
  }
  if (password !== confirmPassword) {
    showWarning('Password mismatch', 'Password and confirm password must match.');
    return;
  }
  setAuthButtonsDisabled(true);
  try {
    const existing = await queryDocs('users', { where: { email }, limit: 1 });
    if (existing.length) {
      showError('Signup failed', 'An account with this email already exists. Please log in.');
      return;
    }
    const passwordHash = await hashPassword(password);
    await createDocWithGeneratedId('users', { name, email, passwordHash, createdAt: serverTime() });
    for (const id of FIELDS) {
      const el = byId(id);
      if (el) el.value = '';
    }
    showInfo('Account created', 'Your account has been created. You can now log in.');
  } catch (err) {
    const m = errorMessage(err, '');
    showError('Signup failed', m ? `Signup failed: ${m}` : 'Signup failed. Please try again.');
  } finally {
    setAuthButtonsDisabled(false);
  }
}
