// The page's own dialogs over a dimmed area (reset password, team member, report format): shown
// and hidden together with their state for assistive technology.
import { byId } from './dom.js';

/** Shows the overlay and puts the focus into the given field; false when there is none. */
export function openOverlay(id, focusId) {
  const overlay = byId(id);
  if (!overlay) return false;
  overlay.classList.remove('hidden');
  overlay.setAttribute('aria-hidden', 'false');
  try {
    byId(focusId)?.focus({ preventScroll: true });
  } catch {
    // focus is a nicety
  }
  return true;
}

export function closeOverlay(id) {
  const overlay = byId(id);
  if (!overlay) return;
  overlay.classList.add('hidden');
  overlay.setAttribute('aria-hidden', 'true');
}
