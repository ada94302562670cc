// Connects the login card, the reset dialog and the logout button to their handlers.
// Called once by the boot sequence.
import { byId } from '../core/frame/dom.js';
import { setAuthMode, wirePasswordToggle } from './login-card.js';
import { handleLoginSubmit, confirmLogout } from './session-lifecycle.js';
import { handleForgotPassword, wireResetOverlay } from './password-reset.js';
import { handleSignupSubmit } from './signup.js';

export function wireSessionUi() {
  byId('loginForm')?.addEventListener('submit', handleLoginSubmit);
  byId('forgotPasswordBtn')?.addEventListener('click', handleForgotPassword);
  byId('signupForm')?.addEventListener('submit', handleSignupSubmit);
  byId('loginTabBtn')?.addEventListener('click', () => setAuthMode('login'));
  byId('signupTabBtn')?.addEventListener('click', () => setAuthMode('signup'));
  byId('logoutBtn')?.addEventListener('click', () => { confirmLogout(); });
  wirePasswordToggle('loginPassword', 'loginPasswordToggle');
  wirePasswordToggle('signupPassword', 'signupPasswordToggle');
  wirePasswordToggle('signupConfirmPassword', 'signupConfirmPasswordToggle');
  wireResetOverlay();
}
