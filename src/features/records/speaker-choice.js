// The "Who is the clinician?" choice, as the dashboard and the Transcript panel both show it: a
// group of radio buttons ("Speaker 1", "Speaker 2", "Not sure") drawn as chips. This module keeps
// no state; the checked radio is what the group shows.
import { byId } from '../../core/frame/dom.js';
import { readClinicianChoice } from './speaker-rules.js';

const radios = (id) => [...(byId(id)?.querySelectorAll('input[type="radio"]') ?? [])];

function mark(id) {
  for (const r of radios(id)) r.closest('label')?.classList.toggle('active', r.checked);
}

/** Shows the group with the choice checked ('' for "Not sure"), or hides it (null). */
export function showSpeakerChoice(id, choice) {
  const box = byId(id);
  if (!box) return;
  box.classList.toggle('hidden', choice === null);
  for (const r of radios(id)) r.checked = choice !== null && r.value === readClinicianChoice(choice);
  mark(id);
}

/** While a choice is being stored, the group cannot change. */
export function lockSpeakerChoice(id, locked) {
  for (const r of radios(id)) r.disabled = !!locked;
}

/** Calls `choose(choice)` when the user checks another radio of the group. */
export function wireSpeakerChoice(id, choose) {
  byId(id)?.addEventListener('change', (ev) => {
    if (!(ev.target instanceof HTMLInputElement) || !ev.target.checked) return;
    mark(id);
    choose(readClinicianChoice(ev.target.value));
  });
}
