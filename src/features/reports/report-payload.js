// Report generation rules without I/O: the credential, the two chat messages, the request body,
// reading the service's answer and its usage. Pure.

export const OPENAI_API_KEY_FIELD = 'cnfj_xxd';
const KEY_FIELDS = [OPENAI_API_KEY_FIELD, 'apiKey', 'openaiApiKey'];
export const OPENAI_KEY_PREFIX = 'sk-';

export const NO_API_KEY_MESSAGE =
  `No OpenAI API key found. Add a document in Firestore collection "api_key" with field "${OPENAI_API_KEY_FIELD}".`;
export const EMPTY_RESPONSE_MESSAGE = 'OpenAI returned an empty response.';

const asText = (v) => (typeof v === 'string' ? v : '');
const trimmed = (v) => (v === null || v === undefined ? '' : String(v)).trim();

/** A pasted credential as the service wants it: outer quotes and every whitespace removed. */
export function normalizeOpenAiApiKey(raw) {
  let k = trimmed(typeof raw === 'string' ? raw : '');
  if (/^["']/.test(k)) k = k.slice(1);
  if (/["']$/.test(k)) k = k.slice(0, -1);
  return k.replace(/\s+/g, '');
}

/** A credential for diagnostics: never more than its first 8 and last 4 characters. */
export function maskSecret(value) {
  const s = value === null || value === undefined ? '' : String(value);
  if (!s) return '(empty)';
  if (s.length <= 12) return '***';
  return `${s.slice(0, 8)}…${s.slice(-4)} (${s.length} chars)`;
}

/** What the diagnostics may say about the `api_key` documents: names, never values. */
export function describeApiKeyDocs(docs) {
  return {
    documentCount: docs.length,
    documents: docs.map((d) => ({
      id: d.id,
      fields: Object.keys(d.data || {}),
      hasTestKey: trimmed(asText((d.data || {})[OPENAI_API_KEY_FIELD])) !== '',
    })),
  };
}

/**
 * The credential from the `api_key` documents in store order: the first document that gives a
 * candidate decides. → { ok: true, apiKey, documentId } | { ok: false, error }
 */
export function pickOpenAiApiKey(docs) {
  for (const d of docs) {
    const data = d.data || {};
    const raw = KEY_FIELDS.map((f) => asText(data[f])).find((v) => v.trim() !== '') || '';
    const candidate = normalizeOpenAiApiKey(raw);
    if (!candidate) continue;
    if (!candidate.startsWith(OPENAI_KEY_PREFIX)) {
      return {
        ok: false,
        error: `Invalid API key in Firestore document "${d.id}". Keys must start with "${OPENAI_KEY_PREFIX}".`,
      };
    }
    return { ok: true, apiKey: candidate, documentId: d.id };
  }
  return { ok: false, error: NO_API_KEY_MESSAGE };
}

const SYSTEM_SENTENCES_BEFORE = [
  'You are a clinical documentation assistant.',
  'Fill in the provided report format template using the medical terminology transcript.',
  'Do not invent diagnoses, medications, vitals, or history that are not supported by the transcript.',
  'Keep the same sections and headings as the template; leave sections blank or write "Not documented" when appropriate.',
  'If the format includes a "History of Present Illness" section, make that section as detailed and complete as the transcript supports.',
];

/** The two chat messages for a format row, the transcripts and the report context. */
export function buildReportGenerationPayload(row, transcripts, context) {
  const r = row || {};
  const t = transcripts || {};
  const ctx = context || {};
  const medical = trimmed(t.medical ?? t.medicalTranscript);
  const original = trimmed(t.original ?? t.originalTranscript);
  const template = trimmed(r.formatTemplateText);
  const extraInstructions = trimmed(r.extraInstructions);

  const sentences = [...SYSTEM_SENTENCES_BEFORE];
  if (extraInstructions) sentences.push(`Additional instructions for this format: ${extraInstructions}`);
  sentences.push('Use professional medical language.');

  const orNone = (v) => trimmed(v) || 'Not specified';
  const lines = [
    'REPORT FORMAT TEMPLATE (fill every section from the transcript below):',
    template,
    '',
    '---',
    `Patient: ${orNone(ctx.patient)}`,
    `Provider: ${orNone(ctx.provider)}`,
    `Clinic: ${orNone(ctx.clinicName)}`,
    `Date: ${trimmed(ctx.dateOnly)}`,
    '',
    'MEDICAL TERMINOLOGY TRANSCRIPTION (primary source):',
    medical || '(empty)',
    '',
  ];
  if (original) lines.push('ORIGINAL SPOKEN TRANSCRIPTION (reference only):', original, '');
  lines.push('Return the completed report as plain text, preserving the template structure and headings.');

  return {
    formatKey: trimmed(r.key) || trimmed(r.id),
    formatLabel: trimmed(r.label),
    extraInstructions,
    systemMessage: sentences.join(' '),
    userMessage: lines.join('\n'),
    context: ctx,
  };
}

/** The request body: the model and the two messages; streamed, with the usage in the last event. */
export function buildChatRequestBody(model, systemMessage, userMessage, { stream = false } = {}) {
  return {
    model,
    messages: [
      { role: 'system', content: systemMessage },
      { role: 'user', content: userMessage },
    ],
    ...(stream ? { stream: true, stream_options: { include_usage: true } } : {}),
  };
}

/** The first n characters, with "…" when there was more. */
export function previewText(text, n) {
  const s = asText(text);
  return s.length > n ? `${s.slice(0, n)}…` : s;
}

const tokenCount = (v) => {
  const n = typeof v === 'number' ? v : (typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN);
  return Number.isFinite(n) && n > 0 ? n : 0;
};

/** The service's usage object as three non-negative counts; the total falls back to the sum. */
export function normalizeOpenAiUsage(usage) {
  const u = usage && typeof usage === 'object' ? usage : {};
  const promptTokens = tokenCount(u.prompt_tokens);
  const completionTokens = tokenCount(u.completion_tokens);
  const total = tokenCount(u.total_tokens);
  return { promptTokens, completionTokens, totalTokens: total || promptTokens + completionTokens };
}

/** The quota explanation, with the credential's last four characters only. */
export function buildQuotaMessage({ errorText, errorType, apiKey, billingUrl, playgroundUrl }) {
  return [
    `${errorText} (${errorType || 'quota'})`,
    '',
    `Your Firestore key is being used (ends with …${asText(apiKey).slice(-4)}). `
      + 'This error usually means the OpenAI **API account has $0 prepaid credits**, not that Firebase is wrong.',
    '',
    `1. Open ${billingUrl}`,
    '2. Add a payment method and buy API credits (often $5 minimum)',
    `3. Wait a few minutes, then test in ${playgroundUrl}`,
    '4. Retry Save in Orvane AI',
    '',
    'Note: ChatGPT Plus is separate from API billing. "Last used: Never" can stay until a successful API call completes.',
  ].join('\n');
}

const isPlainObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

/** The error side of an answer: its type, its text, and what the terminal shows of it. */
export function describeChatError(status, statusText, body) {
  const err = isPlainObject(body) && isPlainObject(body.error) ? body.error : null;
  const type = err && typeof err.type === 'string' ? err.type : '';
  const message = err && typeof err.message === 'string' && err.message ? err.message : '';
  const text = message || trimmed(statusText) || `HTTP ${status}`;
  return { type, text, errorObject: err || { message: text } };
}

/** Whether an error answer is about the account's quota. */
export function isQuotaError(type, text) {
  return type === 'insufficient_quota' || asText(text).toLowerCase().includes('quota');
}

/** The report from a successful answer: text (trimmed), model and usage as the service gave them. */
export function readChatSuccess(body, requestedModel) {
  const b = isPlainObject(body) ? body : {};
  const choice = Array.isArray(b.choices) ? b.choices[0] : undefined;
  const content = isPlainObject(choice) && isPlainObject(choice.message) ? choice.message.content : undefined;
  const text = asText(content).trim();
  const model = typeof b.model === 'string' && b.model.trim() ? b.model.trim() : requestedModel;
  const usage = isPlainObject(b.usage) ? b.usage : {};
  return { text, model, bodyModel: typeof b.model === 'string' ? b.model : '', usage };
}

/** Parses a response body; one that is not JSON counts as none. */
export function parseJsonBody(text) {
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}
