// The one way features tell each other what happened. A feature subscribes to the events it cares
// about in its init(); whoever causes the event publishes it and knows nothing of the listeners.

export const EVENTS = Object.freeze({
  // The session's user and clinic are set and the signed-in page is shown. Its listeners are the
  // login's later steps and run one after another (publishInTurn); detail: { stillCurrent() }.
  signedIn: 'signed-in',
  // The session ended; every feature drops what it holds of it.
  signedOut: 'signed-out',
  // The role-permission set changed (loaded, edited, dropped): role-gated controls re-sync.
  accessChanged: 'access-changed',
  // A generated report was stored; detail: { report } with its id and fields.
  reportSaved: 'report-saved',
  // A stored report's text was edited; detail: { id, generatedText, updatedAtMs }.
  reportUpdated: 'report-updated',
  // The active patient or the Patients screen's open tab changed; detail: { switched, reload }
  // (switched: another patient, or none; reload: the open tab's list should load).
  patientViewChanged: 'patient-view-changed',
  // The user's word-replacement rules changed (loaded, edited, dropped).
  replacementsChanged: 'replacements-changed',
  // A hold on the active patient was taken or released; detail: { reason } ('' when none is left).
  patientHoldChanged: 'patient-hold-changed',
});

const listeners = new Map();

/** Calls `listener(detail)` at every publication of `name`; returns the unsubscribe function. */
export function subscribe(name, listener) {
  if (!listeners.has(name)) listeners.set(name, []);
  listeners.get(name).push(listener);
  return () => {
    const list = listeners.get(name) || [];
    const at = list.indexOf(listener);
    if (at >= 0) list.splice(at, 1);
  };
}

const listenersOf = (name) => (listeners.get(name) || []).slice();

/**
 * Tells every listener at once, in the order they subscribed. One listener's failure is logged
 * and does not keep the others from hearing it.
 */
export function publish(name, detail) {
  for (const listener of listenersOf(name)) {
    try {
      const result = listener(detail);
      if (result && typeof result.catch === 'function') {
        result.catch((err) => console.error(`${name} listener failed:`, err && err.message ? err.message : err));
      }
    } catch (err) {
      console.error(`${name} listener failed:`, err && err.message ? err.message : err);
    }
  }
}

/**
 * Runs the listeners one after another, each awaited before the next, in the order they
 * subscribed; stops early when `stillCurrent()` turns false. A listener's failure ends the run
 * and is the caller's to report.
 */
export async function publishInTurn(name, detail, stillCurrent = () => true) {
  for (const listener of listenersOf(name)) {
    if (!stillCurrent()) return;
    await listener(detail);
  }
}
