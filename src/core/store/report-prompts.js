// The in-page form of a `report_prompts` document. Pure.

const text = (v) => (typeof v === 'string' ? v : v === null || v === undefined ? '' : String(v)).trim();
const firstNonEmpty = (...values) => values.map(text).find((v) => v !== '') || '';

// Older tools stored the template under other names.
export function resolveFormatTemplateText(data) {
  const d = data && typeof data === 'object' ? data : {};
  return firstNonEmpty(d.formatTemplateText, d.userPromptTemplate, d.systemPrompt);
}

// Returns the row, or null when the document has no usable key or label.
export function normalizeReportPromptRow(data, docId) {
  const d = data && typeof data === 'object' ? data : {};
  const firestoreDocId = text(docId);
  let key = text(d.key);
  if (!key) key = firestoreDocId.slice(firestoreDocId.lastIndexOf('_') + 1).trim();
  const label = text(d.label);
  if (!key || !label) return null;

  const formatTemplateText = resolveFormatTemplateText(d);
  const hasFormatTemplate = formatTemplateText !== '';
  const storedSize = Number(d.formatSizeBytes);
  const storedVersion = Number(d.version);
  return {
    firestoreDocId,
    id: key,
    key,
    label,
    description: text(d.description),
    extraInstructions: firstNonEmpty(d.extraInstructions, d.additionalInstructions, d.extraPrompt),
    formatTemplateText,
    formatFileName: text(d.formatFileName) || (hasFormatTemplate ? `${key}.txt` : ''),
    formatMimeType: text(d.formatMimeType) || (hasFormatTemplate ? 'text/plain' : ''),
    formatSizeBytes: Number.isFinite(storedSize) && storedSize !== 0 ? storedSize : formatTemplateText.length,
    hasFormatTemplate,
    enabled: d.enabled !== false,
    version: Number.isFinite(storedVersion) && storedVersion !== 0 ? storedVersion : 1,
    clinicId: text(d.clinicId),
  };
}

/** A clinic's readable rows sorted by label; disabled ones only with includeDisabled. */
export function reportPromptRowsFromDocs(docs, includeDisabled = false, locales = undefined) {
  const rows = [];
  for (const d of Array.isArray(docs) ? docs : []) {
    const row = normalizeReportPromptRow(d && d.data, d && d.id);
    if (row && (includeDisabled || row.enabled)) rows.push(row);
  }
  return rows.sort((a, b) => a.label.localeCompare(b.label, locales));
}

/** The formats a clinic offers for generation: readable, enabled rows sorted by label. */
export const enabledReportPromptRows = (docs, locales) => reportPromptRowsFromDocs(docs, false, locales);
