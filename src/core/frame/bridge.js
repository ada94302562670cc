// The only module that touches the shell's command bridge (window.orvaneBridge).
import { showError } from './dialogs.js';

export const NO_SHELL_TEXT = 'The desktop shell is not available';

function bridge() {
  const b = globalThis.window ? window.orvaneBridge : undefined;
  return b && typeof b.invoke === 'function' ? b : null;
}

/** Whether the page runs in the shell (or a stand-in for it) and can hear its events. */
export function shellListens() {
  const b = globalThis.window ? window.orvaneBridge : undefined;
  return !!b && typeof b.listen === 'function';
}

/** Invokes a native command without any dialog; rejects with the shell's error text. */
export function invokeShell(name, args) {
  const b = bridge();
  if (!b) return Promise.reject(NO_SHELL_TEXT);
  try {
    return Promise.resolve(b.invoke(name, args === undefined ? {} : args));
  } catch (e) {
    return Promise.reject(e);
  }
}

function failureText(err) {
  if (err === null || err === undefined) return 'Unknown error';
  if (typeof err === 'string') return err;
  if (typeof err === 'object' && 'message' in err && err.message) return String(err.message);
  return String(err);
}

/**
 * Every native command of the page goes through here. On failure: a console line, the
 * "Command failed" dialog (awaited), then the same failure for the caller. `stillWanted`: a
 * caller whose work has been called off meanwhile (a logout) gets the failure without the dialog.
 */
export async function safeInvoke(name, args, { stillWanted = () => true } = {}) {
  try {
    return await invokeShell(name, args);
  } catch (err) {
    const text = failureText(err);
    console.error(`[invoke failed] ${name}`, text);
    if (stillWanted()) await showError('Command failed', `${name}\n\n${text}`);
    throw err;
  }
}

/**
 * Subscribes to a shell event; the handler receives the event's payload. Resolves with an
 * unsubscribe function (a no-op without the shell).
 */
export async function listenToShell(eventName, handler) {
  const b = globalThis.window ? window.orvaneBridge : undefined;
  if (!b || typeof b.listen !== 'function') return () => {};
  const un = await b.listen(eventName, (event) => handler(event ? event.payload : undefined));
  return typeof un === 'function' ? un : () => {};
}
