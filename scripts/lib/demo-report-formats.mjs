// Three report formats a clinic can start from, stored under the shared "_default" set.
export const DEFAULT_FORMATS_CLINIC_ID = '_default';

export const DEMO_REPORT_FORMATS = [
  {
    key: 'soap_note',
    label: 'SOAP note',
    description: 'Standard visit note: subjective, objective, assessment, plan.',
    extraInstructions: 'Write the assessment as a numbered problem list, each problem with its own plan.',
    formatTemplateText: [
      'SUBJECTIVE', 'Chief Complaint:', 'History of Present Illness:', 'Past Medical History:', 'Medications:', 'Allergies:',
      'Social History:', 'Review of Systems:', '', 'OBJECTIVE', 'Vital Signs:', 'Physical Examination:',
      'Diagnostic Data / Labs / Imaging:', '', 'ASSESSMENT', '', 'PLAN', 'Investigations:', 'Treatment:',
      'Patient Education:', 'Follow-Up:',
    ].join('\n'),
  },
  {
    key: 'progress_note',
    label: 'Progress note',
    description: 'Follow-up visit of a known problem.',
    extraInstructions: '',
    formatTemplateText: [
      'PROGRESS NOTE', 'Reason for Visit:', 'Interval History:', 'Current Medications:', 'Adherence and Side Effects:',
      'Vital Signs:', 'Examination:', 'Results Reviewed:', '', 'ASSESSMENT AND PLAN', '- Problem:', '  Status:', '  Plan:',
      '', 'Follow-Up:',
    ].join('\n'),
  },
  {
    key: 'referral_letter',
    label: 'Referral letter',
    description: 'Letter to a specialist.',
    extraInstructions: 'Write in letter form addressed to the specialist, courteous and concise; sign off with the provider\'s name.',
    formatTemplateText: [
      'REFERRAL LETTER', 'To:', 'Re:', 'Reason for Referral:', 'History of Present Illness:', 'Past Medical History:',
      'Current Medications:', 'Allergies:', 'Relevant Findings and Investigations:', 'Treatment So Far:',
      'Question for the Specialist:', 'Urgency:', '', 'Referring Clinician:',
    ].join('\n'),
  },
];

/** The `report_prompts` documents of the set: [[docId, fields]]. */
export function demoReportFormatDocs(nowMs) {
  return DEMO_REPORT_FORMATS.map((f) => [`${DEFAULT_FORMATS_CLINIC_ID}_${f.key}`, {
    clinicId: DEFAULT_FORMATS_CLINIC_ID,
    ...f,
    formatFileName: `${f.key}.txt`,
    formatMimeType: 'text/plain',
    formatSizeBytes: Buffer.byteLength(f.formatTemplateText, 'utf8'),
    enabled: true,
    version: 1,
    updatedAtMs: nowMs,
    updatedByUserId: 'provisioning',
  }]);
}
