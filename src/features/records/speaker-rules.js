// Who spoke a turn, as the backend names it and as people read it. On a call the tracks tell the
// clinician from the patient; in a room one microphone only tells two voices apart ("speaker_1",
// "speaker_2") until the user says which of them is the clinician. Pure.

export const ROOM_SPEAKERS = ['speaker_1', 'speaker_2'];

const NAMES = { clinician: 'Clinician', patient: 'Patient', speaker_1: 'Speaker 1', speaker_2: 'Speaker 2' };

/** The label of a speaker value the backend sends ('' for none or an unknown one). */
export const speakerName = (value) => (typeof value === 'string' && Object.hasOwn(NAMES, value) ? NAMES[value] : '');

/** A choice of the clinician in the room: 'speaker_1', 'speaker_2', or '' while not made. */
export const readClinicianChoice = (v) => (ROOM_SPEAKERS.includes(v) ? v : '');

const otherRoomSpeaker = (s) => (s === ROOM_SPEAKERS[0] ? ROOM_SPEAKERS[1] : ROOM_SPEAKERS[0]);

/** A room speaker's value once the choice is made: the chosen one is the clinician, the other the patient. */
export function chosenSpeaker(roomSpeaker, choice) {
  if (!choice || !ROOM_SPEAKERS.includes(roomSpeaker)) return roomSpeaker;
  return roomSpeaker === choice ? 'clinician' : 'patient';
}

/** The room speaker a value stands for under a choice (the reverse of chosenSpeaker). */
export function roomSpeakerOf(value, choice) {
  if (!choice) return value;
  if (value === 'clinician') return choice;
  if (value === 'patient') return otherRoomSpeaker(choice);
  return value;
}

/** Each room speaker's label under a choice: { speaker_1: 'Speaker 1' | 'Clinician' | 'Patient', speaker_2: … }. */
export const roomLabels = (choice) => Object.fromEntries(ROOM_SPEAKERS.map((s) => [s, speakerName(chosenSpeaker(s, choice))]));

/** Whether turns (objects with `speaker`) hold both room speakers. */
export const bothRoomSpeakers = (turns) => ROOM_SPEAKERS.every((s) => turns.some((t) => t.speaker === s));
