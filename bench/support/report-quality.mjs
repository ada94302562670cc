// How good a written report is, against a scripted consultation and its known facts: the
// format's headings present, the share of key facts found, medications the transcript never named.

/** `visit-N.script.txt` → { title, transcript } (the "Clinician:"/"Patient:" lines). */
export function parseScript(text) {
  const lines = text.split(/\r?\n/);
  const title = (lines[0] || '').replace(/^#\s*/, '').trim();
  const transcript = lines.slice(1).map((l) => l.trim()).filter(Boolean).join('\n');
  return { title, transcript };
}

/** The transcript without its "Clinician: "/"Patient: " line prefixes, as an unlabelled recording reads. */
export function withoutSpeakerLabels(transcript) {
  return transcript.split('\n').map((l) => l.replace(/^(?:Clinician|Patient):\s*/, '')).join('\n');
}

/** A format template's headings: each non-empty line, without list dashes and the closing colon. */
export function headingsOf(template) {
  return template.split('\n').map((l) => l.trim().replace(/^[-*]\s*/, '').replace(/:\s*$/, '').trim()).filter(Boolean);
}

const lower = (s) => s.toLowerCase();

/** The headings the note does not contain (letter case ignored). */
export function missingHeadings(note, template) {
  const text = lower(note);
  return [...new Set(headingsOf(template))].filter((h) => !text.includes(lower(h)));
}

/** A fact is found when each of its groups has an alternative in the note. → { found, missed } */
export function factRecall(note, facts) {
  const text = lower(note);
  const found = [];
  const missed = [];
  for (const fact of facts) {
    const hit = fact.match.every((group) => group.some((alt) => text.includes(lower(alt))));
    (hit ? found : missed).push(fact.text);
  }
  return { found, missed, recall: facts.length ? found.length / facts.length : 1 };
}

// Medicines a note may name: common drugs by name, and the stems most drug names end in.
const DRUG_NAMES = [
  'aspirin', 'ibuprofen', 'naproxen', 'diclofenac', 'paracetamol', 'acetaminophen', 'codeine', 'tramadol', 'morphine',
  'oxycodone', 'metformin', 'insulin', 'gliclazide', 'sitagliptin', 'empagliflozin', 'warfarin', 'apixaban', 'rivaroxaban',
  'heparin', 'clopidogrel', 'digoxin', 'furosemide', 'hydrochlorothiazide', 'indapamide', 'spironolactone', 'levothyroxine',
  'prednisolone', 'prednisone', 'hydrocortisone', 'salbutamol', 'albuterol', 'montelukast', 'omeprazole', 'pantoprazole',
  'lansoprazole', 'ranitidine', 'sertraline', 'fluoxetine', 'citalopram', 'amitriptyline', 'diazepam', 'lorazepam',
  'zopiclone', 'gabapentin', 'pregabalin', 'levetiracetam', 'amoxicillin', 'penicillin', 'phenoxymethylpenicillin',
  'doxycycline', 'azithromycin', 'clarithromycin', 'erythromycin', 'ciprofloxacin', 'trimethoprim', 'nitrofurantoin',
  'cefalexin', 'metronidazole', 'fluconazole', 'allopurinol', 'colchicine', 'methotrexate', 'simvastatin', 'atorvastatin',
  'rosuvastatin', 'amlodipine', 'nifedipine', 'lisinopril', 'ramipril', 'enalapril', 'losartan', 'valsartan',
  'candesartan', 'bisoprolol', 'metoprolol', 'atenolol', 'propranolol', 'nitroglycerin', 'cetirizine', 'loratadine',
];
const DRUG_STEMS = /\b[a-z]{3,}(?:pril|sartan|olol|statin|dipine|cillin|mycin|floxacin|azole|prazole|tidine|gliptin|gliflozin|parin|xaban|oxetine|triptan)\b/g;

/** Medicines named in the note that the transcript (lower-cased) does not contain. */
export function inventedMedications(note, transcript) {
  const text = lower(note);
  const source = lower(transcript);
  const named = new Set(DRUG_NAMES.filter((d) => new RegExp(`\\b${d}\\b`).test(text)));
  for (const m of text.matchAll(DRUG_STEMS)) named.add(m[0]);
  return [...named].filter((d) => !source.includes(d));
}
