// Keeps the active patient fixed while a visit's work for that patient is under way (a recording,
// a report generation). Each holder names why; the picker shows the first reason and refuses a
// switch until every hold is released. Logout drops all holds with the session.
import { EVENTS, publish } from '../../core/events.js';

const holds = new Map();
let nextHold = 1;

/** Fixes the active patient for `reason` (one line); returns the release function (idempotent). */
export function holdActivePatient(reason) {
  const id = nextHold;
  nextHold += 1;
  holds.set(id, String(reason || '').trim());
  publish(EVENTS.patientHoldChanged, { reason: patientHoldReason() });
  return () => {
    if (holds.delete(id)) publish(EVENTS.patientHoldChanged, { reason: patientHoldReason() });
  };
}

/** Why the active patient cannot change now, or '' when it can. The oldest hold speaks. */
export function patientHoldReason() {
  for (const reason of holds.values()) return reason || 'The patient cannot be changed now.';
  return '';
}

export const isPatientHeld = () => holds.size > 0;

/** Logout: nothing the ended session held keeps the next one's picker locked. */
export function dropPatientHolds() {
  if (!holds.size) return;
  holds.clear();
  publish(EVENTS.patientHoldChanged, { reason: '' });
}
