// The page's one general dialog. Requests made while a dialog is open wait in a queue and are
// shown first come, first served, so every caller's promise settles once its dialog is answered.
import { byId } from './dom.js';

const queue = [];
let open = null;

/** Turns a caller's button list into the shown one: without a list, one "OK" resolving to true. */
export function normalizeButtons(buttons) {
  const list = Array.isArray(buttons) ? buttons.filter((b) => b && typeof b === 'object') : [];
  if (!list.length) return [{ label: 'OK', resolve: true, primary: true }];
  return list.map((b) => ({
    label: b.label == null ? '' : String(b.label),
    resolve: b.resolve,
    primary: b.primary !== false,
  }));
}

/**
 * Shows the dialog and resolves with the pressed button's `resolve` value.
 * showModal(icon, title, message, buttons) — buttons: [{ label, resolve, primary }].
 * An object { icon, title, message, buttons } is accepted as the only argument too.
 */
export function showModal(icon, title, message, buttons) {
  const req = icon && typeof icon === 'object' && title === undefined
    ? { ...icon }
    : { icon, title, message, buttons };
  return new Promise((resolve) => {
    queue.push({
      icon: req.icon == null ? '' : String(req.icon),
      title: req.title == null ? '' : String(req.title),
      message: req.message == null ? '' : String(req.message),
      buttons: normalizeButtons(req.buttons),
      resolve,
    });
    if (!open) showNext();
  });
}

export const showInfo = (title, message) => showModal('ℹ', title, message);
export const showWarning = (title, message) => showModal('⚠', title, message);
export const showError = (title, message) => showModal('✖', title, message);

/** Whether a dialog is on screen. */
export function isModalOpen() {
  return open !== null;
}

function showNext() {
  open = queue.shift() || null;
  const overlay = byId('modalOverlay');
  if (!open) {
    overlay?.classList.add('hidden');
    return;
  }
  const req = open;
  if (!overlay) {
    // No dialog markup (should not happen): settle with the first button so nobody waits.
    open = null;
    req.resolve(req.buttons[0].resolve);
    showNext();
    return;
  }
  // Plain text only; CSS keeps the message's line breaks.
  byId('modalIcon').textContent = req.icon;
  byId('modalTitle').textContent = req.title;
  byId('modalMsg').textContent = req.message;

  const wide = req.buttons.length >= 4;
  byId('modalBox').classList.toggle('modal--wide', wide);
  const row = byId('modalBtns');
  row.classList.toggle('modal-btns--grid', wide);
  row.replaceChildren();
  for (const b of req.buttons) {
    const btn = document.createElement('button');
    btn.type = 'button';
    btn.className = `btn ${b.primary ? 'btn-indigo' : 'btn-secondary'}`;
    btn.textContent = b.label;
    btn.addEventListener('click', () => press(req, b.resolve), { once: true });
    row.appendChild(btn);
  }
  overlay.classList.remove('hidden');
  // Focus goes to the dialog itself, not to a button, so a stray Enter confirms nothing.
  try { byId('modalBox').focus({ preventScroll: true }); } catch { /* focus is a nicety */ }
}

function press(req, value) {
  if (open !== req) return;
  byId('modalOverlay')?.classList.add('hidden');
  open = null;
  req.resolve(value);
  showNext();
}
