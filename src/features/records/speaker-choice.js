// The "Who is the clinician?" choice, as the dashboard and the Transcript panel both show it: a
// group of radio buttons ("Speaker 1", "Speaker 2", "Not sure") drawn as chips, in an empty
// fieldset of the page, and a note under them (id "<group>Note"). This module keeps no state;
// the checked radio is what the group shows.
import { byId } from '../../core/frame/dom.js';
import { readClinicianChoice } from './speaker-rules.js';

export const CHOICE_TITLE = 'Who is the clinician?';
export const CHOICE_HINT = 'The other voice is then the patient; “Not sure” keeps Speaker 1 and Speaker 2.';
const OPTIONS = [['speaker_1', 'Speaker 1'], ['speaker_2', 'Speaker 2'], ['', 'Not sure']];

function groupHtml(id) {
  const radios = OPTIONS.map(([value, label]) => `<label class="chip chip-toggle"><input type="radio" name="${id}" value="${value}">${label}</label>`);
  return `<legend class="speaker-choice-title">${CHOICE_TITLE}</legend>${radios.join('')}`
    + `<span class="hint speaker-choice-hint">${CHOICE_HINT}</span>`
    + `<p id="${id}Note" class="hint speaker-choice-note" role="status" aria-live="polite"></p>`;
}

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

/** Draws the group; `choose(choice)` is called when the user checks another of its radios. */
export function wireSpeakerChoice(id, choose) {
  const box = byId(id);
  if (!box) return;
  box.innerHTML = groupHtml(id);
  box.addEventListener('change', (ev) => {
    if (!(ev.target instanceof HTMLInputElement) || !ev.target.checked) return;
    mark(id);
    choose(readClinicianChoice(ev.target.value));
  });
}
