import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  buildChatRequestBody, buildQuotaMessage, buildReportGenerationPayload, describeApiKeyDocs, describeChatError,
  isQuotaError, maskSecret, normalizeOpenAiApiKey, normalizeOpenAiUsage, pickOpenAiApiKey, readChatSuccess,
} from '../../src/features/reports/report-payload.js';
import { chatCompletionsUrl, flagIsOn } from '../../src/features/reports/report-settings.js';
import { positiveMs } from '../../src/core/settings.js';

const KEY = 'sk-proj-abcdefghijklmnop1234';

test('a pasted credential loses outer quotes and every whitespace', () => {
  const cases = [
    [`"${KEY}"`, KEY],
    [`  '${KEY}'\n`, KEY],
    ['sk-proj-abc def\nghi\tjkl', 'sk-proj-abcdefghijkl'],
    ['""', ''],
    [42, ''],
  ];
  for (const [raw, want] of cases) assert.equal(normalizeOpenAiApiKey(raw), want, JSON.stringify(raw));
});

test('a credential is masked in diagnostics', () => {
  assert.equal(maskSecret(''), '(empty)');
  assert.equal(maskSecret('sk-123456789'), '***');
  assert.equal(maskSecret(KEY), `sk-proj-…1234 (${KEY.length} chars)`);
});

test('the first document that gives a candidate decides', () => {
  const cases = [
    ['quoted and pasted', [{ id: 'a', data: { cnfj_xxd: ` "${KEY}"\n ` } }], { ok: true, apiKey: KEY, documentId: 'a' }],
    ['fields in order', [{ id: 'a', data: { apiKey: 'sk-two', openaiApiKey: 'sk-three' } }], { ok: true, apiKey: 'sk-two', documentId: 'a' }],
    ['empty documents skipped', [{ id: 'a', data: { cnfj_xxd: '  ' } }, { id: 'b', data: { openaiApiKey: 'sk-b' } }], { ok: true, apiKey: 'sk-b', documentId: 'b' }],
    ['a bad first candidate ends the search', [{ id: 'first', data: { cnfj_xxd: '', apiKey: 'AIza-not-openai' } }, { id: 'second', data: { cnfj_xxd: KEY } }],
      { ok: false, error: 'Invalid API key in Firestore document "first". Keys must start with "sk-".' }],
    ['nothing at all', [], { ok: false, error: 'No OpenAI API key found. Add a document in Firestore collection "api_key" with field "cnfj_xxd".' }],
    ['non-text fields ignored', [{ id: 'a', data: { cnfj_xxd: 12345 } }], { ok: false, error: 'No OpenAI API key found. Add a document in Firestore collection "api_key" with field "cnfj_xxd".' }],
  ];
  for (const [name, docs, want] of cases) assert.deepEqual(pickOpenAiApiKey(docs), want, name);
});

test('the api_key diagnostics name fields, never values', () => {
  const d = describeApiKeyDocs([{ id: 'k', data: { cnfj_xxd: KEY, note: 'x' } }, { id: 'e', data: { cnfj_xxd: ' ' } }]);
  assert.deepEqual(d, { documentCount: 2, documents: [{ id: 'k', fields: ['cnfj_xxd', 'note'], hasTestKey: true }, { id: 'e', fields: ['cnfj_xxd'], hasTestKey: false }] });
  assert.ok(!JSON.stringify(d).includes(KEY));
});

const CTX = { patient: 'Jane Doe', provider: 'Dr One', clinicName: 'Clinic One', dateOnly: '2025-03-09', dateTime: 'x' };
const ROW = { id: 'soap', key: 'soap', label: 'SOAP', formatTemplateText: '  SUBJECTIVE\nOBJECTIVE  ', extraInstructions: '' };

test('the system message has six sentences, seven with extra instructions', () => {
  const six = buildReportGenerationPayload(ROW, { medical: 'm' }, CTX).systemMessage;
  assert.equal(six, 'You are a clinical documentation assistant. Fill in the provided report format template using the medical terminology transcript. '
    + 'Do not invent diagnoses, medications, vitals, or history that are not supported by the transcript. '
    + 'Keep the same sections and headings as the template; leave sections blank or write "Not documented" when appropriate. '
    + 'If the format includes a "History of Present Illness" section, make that section as detailed and complete as the transcript supports. '
    + 'Use professional medical language.');
  const seven = buildReportGenerationPayload({ ...ROW, extraInstructions: '  Be brief.  ' }, { medical: 'm' }, CTX).systemMessage;
  assert.ok(seven.endsWith('as the transcript supports. Additional instructions for this format: Be brief. Use professional medical language.'));
});

test('the user message, with and without the plain transcript', () => {
  const p = buildReportGenerationPayload(ROW, { original: ' spoken ', medical: ' medical text ' }, CTX);
  assert.equal(p.userMessage, [
    'REPORT FORMAT TEMPLATE (fill every section from the transcript below):', 'SUBJECTIVE\nOBJECTIVE', '', '---',
    'Patient: Jane Doe', 'Provider: Dr One', 'Clinic: Clinic One', 'Date: 2025-03-09', '',
    'MEDICAL TERMINOLOGY TRANSCRIPTION (primary source):', 'medical text', '',
    'ORIGINAL SPOKEN TRANSCRIPTION (reference only):', 'spoken', '',
    'Return the completed report as plain text, preserving the template structure and headings.',
  ].join('\n'));
  assert.deepEqual([p.formatKey, p.formatLabel, p.extraInstructions, p.context], ['soap', 'SOAP', '', CTX]);
  const q = buildReportGenerationPayload(ROW, { originalTranscript: '  ', medicalTranscript: '' }, { dateOnly: '2025-01-01' });
  assert.ok(!q.userMessage.includes('ORIGINAL SPOKEN'));
  assert.ok(q.userMessage.includes('Patient: Not specified\nProvider: Not specified\nClinic: Not specified\nDate: 2025-01-01'));
  assert.ok(q.userMessage.includes('(primary source):\n(empty)\n\nReturn the completed'));
});

test('the request body holds the model and the two messages only', () => {
  assert.deepEqual(buildChatRequestBody('gpt-5-mini', 's', 'u'), {
    model: 'gpt-5-mini', messages: [{ role: 'system', content: 's' }, { role: 'user', content: 'u' }],
  });
});

test('usage reads as non-negative numbers; the total falls back to the sum', () => {
  const cases = [
    [{ prompt_tokens: 10, completion_tokens: 5, total_tokens: 15 }, [10, 5, 15]],
    [{ prompt_tokens: 10, completion_tokens: 5 }, [10, 5, 15]],
    [{ prompt_tokens: 10, completion_tokens: 5, total_tokens: 0 }, [10, 5, 15]],
    [{ prompt_tokens: '7', completion_tokens: 'x', total_tokens: -3 }, [7, 0, 7]],
    [{ prompt_tokens: -1, completion_tokens: null, total_tokens: {} }, [0, 0, 0]],
    [undefined, [0, 0, 0]],
  ];
  for (const [usage, [p, c, t]] of cases) {
    assert.deepEqual(normalizeOpenAiUsage(usage), { promptTokens: p, completionTokens: c, totalTokens: t }, JSON.stringify(usage));
  }
});

test('error answers: type, text and the quota rule', () => {
  assert.deepEqual(describeChatError(401, 'Unauthorized', { error: { message: 'Incorrect API key provided', type: 'invalid_request_error' } }),
    { type: 'invalid_request_error', text: 'Incorrect API key provided', errorObject: { message: 'Incorrect API key provided', type: 'invalid_request_error' } });
  assert.deepEqual(describeChatError(500, 'Internal Server Error', null), { type: '', text: 'Internal Server Error', errorObject: { message: 'Internal Server Error' } });
  assert.equal(describeChatError(502, '', 'not json').text, 'HTTP 502');
  assert.equal(isQuotaError('insufficient_quota', 'anything'), true);
  assert.equal(isQuotaError('server_error', 'You exceeded your current QUOTA'), true);
  assert.equal(isQuotaError('server_error', 'boom'), false);
  const m = buildQuotaMessage({ errorText: 'You exceeded your current quota.', errorType: '', apiKey: KEY, billingUrl: 'B', playgroundUrl: 'P' });
  assert.equal(m, [
    'You exceeded your current quota. (quota)', '',
    'Your Firestore key is being used (ends with …1234). This error usually means the OpenAI **API account has $0 prepaid credits**, not that Firebase is wrong.',
    '', '1. Open B', '2. Add a payment method and buy API credits (often $5 minimum)', '3. Wait a few minutes, then test in P',
    '4. Retry Save in Orvane AI', '', 'Note: ChatGPT Plus is separate from API billing. "Last used: Never" can stay until a successful API call completes.',
  ].join('\n'));
});

test('success answers: content trimmed; odd shapes give an empty text, never a throw', () => {
  const cases = [
    [{ model: 'm1', choices: [{ message: { content: '  Report  ' } }], usage: { total_tokens: 3 } }, { text: 'Report', model: 'm1', usage: { total_tokens: 3 } }],
    [{ choices: [] }, { text: '', model: 'gpt-5-mini', usage: {} }],
    [{ choices: [{ message: { content: { parts: ['x'] } } }] }, { text: '', model: 'gpt-5-mini', usage: {} }],
    [{ choices: [{ message: { content: ' \n\t ' } }], usage: 'lots' }, { text: '', model: 'gpt-5-mini', usage: {} }],
    [null, { text: '', model: 'gpt-5-mini', usage: {} }],
  ];
  for (const [body, want] of cases) {
    const r = readChatSuccess(body, 'gpt-5-mini');
    assert.deepEqual({ text: r.text, model: r.model, usage: r.usage }, want, JSON.stringify(body));
  }
});

test('report settings: endpoint, flags and time limits', () => {
  assert.equal(chatCompletionsUrl('http://127.0.0.1:8080/'), 'http://127.0.0.1:8080/v1/chat/completions');
  assert.equal(chatCompletionsUrl(''), 'https://api.openai.com/v1/chat/completions');
  assert.deepEqual(['', 'on', 'off', 'FALSE', '0', 'no'].map(flagIsOn), [true, true, false, false, false, false]);
  assert.deepEqual(['', 'abc', '-5', '0', '1500'].map((t) => positiveMs(t, 9)), [9, 9, 9, 9, 1500]);
});

test('report settings from the shell\'s page block: JSON numbers and switches are understood', async () => {
  const { DEFAULT_PAGE_SETTINGS, mergePageSettings } = await import('../../src/core/settings.js');
  const s = mergePageSettings(DEFAULT_PAGE_SETTINGS, { OPENAI_REQUEST_TIMEOUT_MS: 90000, REPORT_FLOW_DEBUG: false, OPENAI_REPORT_MODEL: ' llama3 ' });
  assert.deepEqual([s.OPENAI_REQUEST_TIMEOUT_MS, s.REPORT_FLOW_DEBUG, s.OPENAI_REPORT_MODEL], ['90000', 'off', 'llama3']);
  const d = mergePageSettings(DEFAULT_PAGE_SETTINGS, {});
  assert.deepEqual([d.OPENAI_REQUEST_TIMEOUT_MS, d.REPORT_FLOW_DEBUG, d.OPENAI_REPORT_MODEL], ['600000', 'on', 'gpt-5-mini']);
});
