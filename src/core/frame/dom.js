// Element lookup by id. Missing elements give null so that callers can guard screens that a
// build does not carry yet; nothing here throws.

export function byId(id) {
  return typeof document === 'undefined' ? null : document.getElementById(id);
}

export function show(elOrId) {
  const el = typeof elOrId === 'string' ? byId(elOrId) : elOrId;
  if (el) el.classList.remove('hidden');
}

export function hide(elOrId) {
  const el = typeof elOrId === 'string' ? byId(elOrId) : elOrId;
  if (el) el.classList.add('hidden');
}

export function setShown(elOrId, shown) {
  if (shown) show(elOrId); else hide(elOrId);
}

export function setText(id, text) {
  const el = byId(id);
  if (el) el.textContent = text == null ? '' : String(text);
}

export function setDisabled(id, disabled) {
  const el = byId(id);
  if (el) el.disabled = !!disabled;
}

/** A control that is offered only to some: hidden and disabled, or shown and enabled. */
export function setShownAndEnabled(id, allowed) {
  const el = byId(id);
  if (!el) return;
  el.classList.toggle('hidden', !allowed);
  el.disabled = !allowed;
}

/** Adds a listener when the element exists. */
export function on(id, event, handler) {
  const el = byId(id);
  if (el) el.addEventListener(event, handler);
  return el;
}
