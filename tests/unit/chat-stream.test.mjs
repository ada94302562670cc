// Reading a streamed chat completion, the rule that decides when the page streams, and what of a
// report request the clinic access service forwards.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { endChatStream, feedChatStream, newChatStream, wordCount } from '../../src/features/reports/chat-stream.js';
import { streamsReports } from '../../src/features/reports/report-settings.js';
import { wordCountText } from '../../src/features/reports/report-stream-pane.js';
import { buildChatRequestBody } from '../../src/features/reports/report-payload.js';

const chunk = (content, finish = null, extra = {}) => `data: ${JSON.stringify({ object: 'chat.completion.chunk', model: 'm-1', choices: [{ index: 0, delta: content === null ? {} : { content }, finish_reason: finish }], ...extra })}\n\n`;
const USAGE = { prompt_tokens: 5, completion_tokens: 2, total_tokens: 7 };
const whole = chunk('') + chunk('Hello ') + chunk('world') + chunk(null, 'stop') + `data: ${JSON.stringify({ choices: [], usage: USAGE })}\n\n` + 'data: [DONE]\n\n';

test('a stream read in any slicing gives the same report, usage and model', () => {
  for (const size of [1, 3, 17, whole.length]) {
    const s = newChatStream();
    let shown = '';
    for (let i = 0; i < whole.length; i += size) shown += feedChatStream(s, whole.slice(i, i + size));
    assert.equal(shown, 'Hello world', `slices of ${size}`);
    assert.deepEqual(endChatStream(s), { ok: true, text: 'Hello world', model: 'm-1', usage: USAGE }, `slices of ${size}`);
  }
  const crlf = newChatStream({ keepText: false });
  feedChatStream(crlf, whole.replace(/\n/g, '\r\n'));
  assert.deepEqual([crlf.text, crlf.chars, endChatStream(crlf).ok], ['', 11, true], 'CRLF lines; only the length kept');
});

test('a stream that breaks off, or sends what cannot be read, is no report', () => {
  const broken = 'The AI service stopped before the report was complete. Nothing was stored; try Save again.';
  const cases = [
    ['no [DONE]', chunk('Hi') + chunk(null, 'stop'), broken],
    ['no finish reason', chunk('Hi') + 'data: [DONE]\n\n', broken],
    ['cut inside an event', chunk('Hi') + chunk(null, 'stop').slice(0, 20), 'The AI service sent a part of the report that could not be read.'],
    ['a chunk that is not JSON', chunk('Hi') + 'data: {"choices": [\n\n' + chunk(null, 'stop') + 'data: [DONE]\n\n', 'The AI service sent a part of the report that could not be read.'],
    ['an error event', chunk('Hi') + 'data: {"error":{"message":"Overloaded","type":"server_error"}}\n\n', 'Overloaded'],
    ['nothing at all', '', broken],
  ];
  for (const [name, text, error] of cases) {
    const s = newChatStream();
    feedChatStream(s, text);
    assert.deepEqual(endChatStream(s), { ok: false, error }, name);
  }
});

test('reports stream when OPENAI_STREAM says so, else only for a writer on this computer', () => {
  const cases = [
    ['on', 'https://api.openai.com', true], ['off', 'http://127.0.0.1:8080', false], [' FALSE ', '', false],
    ['', 'http://127.0.0.1:8080', true], ['', 'http://localhost:11434/', true], ['', 'http://[::1]:8000', true],
    ['', 'https://api.openai.com', false], ['', 'http://127.example.com', false], ['', '', false], ['', 'not a url', false],
  ];
  for (const [setting, base, want] of cases) assert.equal(streamsReports(setting, base), want, `${setting}|${base}`);
  assert.deepEqual(buildChatRequestBody('m', 's', 'u', { stream: true }), {
    model: 'm', messages: [{ role: 'system', content: 's' }, { role: 'user', content: 'u' }], stream: true, stream_options: { include_usage: true },
  });
});

test('the word count', () => {
  for (const [text, n, shown] of [['', 0, '0 words'], ['  one ', 1, '1 word'], ['SUBJECTIVE\nCough  for\ttwo days.', 5, '5 words']]) {
    assert.equal(wordCount(text), n);
    assert.equal(wordCountText(text), shown);
  }
});
