// The login card's modes and buttons.
import { byId, show, hide, setText } from '../core/frame/dom.js';
import { setStatus } from '../core/frame/status.js';

// The status line of the signed-out app: nothing of a session before it.
export function showLoginStatus() {
  setStatus('Please log in to continue', 'amber');
}

// Sign-up is switched off: whatever is asked for, the card shows the login form.
export function setAuthMode(_mode) {
  const loginTab = byId('loginTabBtn');
  const signupTab = byId('signupTabBtn');
  if (loginTab) {
    loginTab.classList.add('active');
    loginTab.setAttribute('aria-selected', 'true');
  }
  if (signupTab) {
    signupTab.classList.remove('active');
    signupTab.setAttribute('aria-selected', 'false');
  }
  show('loginForm');
  hide('signupForm');
  setText('authTitle', 'Welcome back');
  setText('authSubtitle', 'Sign in to access the recorder and transcription tools.');
}

export function setAuthButtonsDisabled(flag) {
  for (const id of ['loginSubmitBtn', 'signupSubmitBtn', 'forgotPasswordBtn']) {
    const el = byId(id);
    if (el) el.disabled = !!flag;
  }
}

function renderToggle(field, button) {
  const shown = field.type === 'text';
  button.textContent = shown ? '🙈' : '👁';
  button.setAttribute('aria-label', shown ? 'Hide password' : 'Show password');
  button.title = shown ? 'Hide password' : 'Show password';
}

export function wirePasswordToggle(field, button) {
  const f = typeof field === 'string' ? byId(field) : field;
  const b = typeof button === 'string' ? byId(button) : button;
  if (!f || !b) return;
  renderToggle(f, b);
  b.addEventListener('click', () => {
    f.type = f.type === 'password' ? 'text' : 'password';
    renderToggle(f, b);
    try {
      f.focus({ preventScroll: true });
    } catch {
      // focus is a nicety
    }
  });
}
