// The AI pass-through against a member who tries to spend the clinic's key on more than a report:
// streamed answers are relayed as they come and counted, the request is cut down to what a report
// needs, a role without the export permission is refused, and an answer that names no usage is
// still counted (estimated).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { startOpenAiDouble, streamed, success } from '../support/openai-double.mjs';
import { startServiceWorld } from './support/fixture.mjs';

const PROJECT = 'demo-service-chat';
const CAP = 2048;
let w;
let ai;
const tokens = {};

const bearer = (token) => ({ Authorization: `Bearer ${token}` });
const messages = [{ role: 'system', content: 'You are a clinical documentation assistant.' }, { role: 'user', content: 'REPORT FORMAT TEMPLATE …' }];
const chat = (who, body) => w.post('/v1/chat/completions', body, { headers: bearer(tokens[who]) });
const totalsOf = async (clinicId) => {
  const d = (await w.get(`clinic_api_usage/${clinicId}`)) || {};
  return { prompt: d.totalPromptTokens ?? 0, completion: d.totalCompletionTokens ?? 0, total: d.totalTokens ?? 0, reports: d.reportCount ?? 0, estimated: d.estimatedReportCount ?? 0 };
};
const grew = (a, b) => Object.fromEntries(Object.keys(b).map((k) => [k, b[k] - a[k]]));

before(async () => {
  ai = await startOpenAiDouble();
  w = await startServiceWorld(PROJECT, { openaiBaseUrl: ai.url, mail: false, env: { CHAT_MAX_TOKENS: String(CAP), OPENAI_REPORT_MODEL: 'gpt-5-mini' } });
  const users = [
    ['doc', 'doc@a.example', 'c1', 'Doctor'], ['doc-lower', 'doc2@a.example', 'c1', ' doctor '], ['staff', 'staff@a.example', 'c1', 'Staff'],
    ['admin', 'admin@a.example', 'c1', 'Clinic Admin'], ['intern', 'intern@a.example', 'c1', 'Intern'], ['staff2', 'staff@b.example', 'c2', 'Staff'],
  ];
  for (const [id, email, clinicId, role] of users) await w.seedUser(id, { email, clinicId, role, name: id }, { password: `${id}-pw` });
  // Clinic c1 took export from Staff, and even from its admin row; c2 keeps the default set.
  await w.put('clinic_permissions/c1', {
    roles: ['Clinic Admin', 'Doctor', 'Staff'],
    permissions: [{ key: 'canExport', label: 'Export reports' }, { key: 'canRecord', label: 'Record' }],
    matrix: { 'Clinic Admin': { canExport: false }, Doctor: { canExport: true }, Staff: { canExport: false, canRecord: true } },
  });
  await w.put('clinic_secrets/c1', { openaiApiKey: 'sk-c1-key' });
  await w.put('clinic_secrets/c2', { openaiApiKey: 'sk-c2-key', openaiModel: 'llama-3.1-8b-instruct' });
  for (const [id, email] of users) tokens[id] = await w.idToken(email, `${id}-pw`);
});
after(async () => {
  await w?.stop();
  await ai?.close();
});

const held = () => {
  let release;
  const gate = new Promise((r) => { release = r; });
  return { gate, release };
};

// Server-sent events → their data payloads.
const eventData = (text) => text.split('\n\n').map((e) => e.replace(/^data: /, '')).filter(Boolean);

test('a streamed request is relayed event by event, unchanged, and its usage counted', async () => {
  const before = await totalsOf('c1');
  ai.next(streamed({ pieces: ['SUBJECTIVE\n', 'Cough for ', 'two days.'], usage: { prompt_tokens: 1200, completion_tokens: 300, total_tokens: 1500 } }));
  const r = await chat('doc', { model: 'gpt-5-mini', messages, stream: true });
  const sent = ai.requests.at(-1);
  assert.equal(r.status, 200);
  assert.deepEqual(grew(before, await totalsOf('c1')), { prompt: 1200, completion: 300, total: 1500, reports: 1, estimated: 0 });
  assert.match(r.headers.get('content-type'), /^text\/event-stream/);
  assert.deepEqual(sent.body.stream_options, { include_usage: true }, 'the usage is asked for');
  assert.equal(r.text, sent.streamedText, 'the events come back as the AI service sent them');
  const data = eventData(r.text);
  assert.equal(data.at(-1), '[DONE]');
  assert.deepEqual(JSON.parse(data.at(-2)).usage, { prompt_tokens: 1200, completion_tokens: 300, total_tokens: 1500 }, 'the usage chunk is relayed too');

  // A caller that asked for no usage in the stream (include_usage false) is still counted.
  ai.next(streamed({ usage: { prompt_tokens: 10, completion_tokens: 5, total_tokens: 15 } }));
  await chat('doc', { messages, stream: true, stream_options: { include_usage: false } });
  assert.deepEqual(ai.requests.at(-1).body.stream_options, { include_usage: true });
  assert.deepEqual(grew(before, await totalsOf('c1')), { prompt: 1210, completion: 305, total: 1515, reports: 2, estimated: 0 });
});

test('only what a report needs goes upstream: the clinic\'s model, one answer, capped lengths, no other fields', async () => {
  const cases = [
    // caller, request, what goes upstream
    ['doc', { model: 'gpt-4.5-preview', messages, n: 50, max_tokens: 100000, temperature: 2, tools: [{ type: 'function' }], metadata: { x: 1 }, user: 'me' },
      { model: 'gpt-5-mini', messages, n: 1, max_tokens: CAP }],
    ['doc', { messages, max_completion_tokens: 500, stream: false, stream_options: { include_usage: true } }, { model: 'gpt-5-mini', messages, max_completion_tokens: 500 }],
    ['staff2', { model: 'o1-pro', messages, max_completion_tokens: 99999, n: 1 }, { model: 'llama-3.1-8b-instruct', messages, max_completion_tokens: CAP, n: 1 }],
  ];
  for (const [i, [who, body, upstream]] of cases.entries()) {
    ai.next(success({ usage: { prompt_tokens: 1, completion_tokens: 1, total_tokens: 2 } }));
    const r = await chat(who, body);
    assert.equal(r.status, 200, `case ${i}`);
    assert.deepEqual(ai.requests.at(-1).body, upstream, `case ${i}`);
  }

  const refused = [
    [{ messages: [] }, 'The request has no messages.'],
    [{ model: 'gpt-5-mini' }, 'The request has no messages.'],
    [{ messages, max_tokens: -1 }, 'max_tokens must be a whole number of at least 1.'],
    [{ messages, max_completion_tokens: '100000' }, 'max_completion_tokens must be a whole number of at least 1.'],
  ];
  const sentBefore = ai.requests.length;
  for (const [body, message] of refused) {
    const r = await chat('doc', body);
    assert.deepEqual([r.status, r.json.error.message], [400, message], JSON.stringify(body));
  }
  assert.equal(ai.requests.length, sentBefore, 'a refused request does not reach the AI service');
});

test('a member whose role may not create reports is refused with 403, by the clinic\'s stored permissions', async () => {
  const cases = [
    ['staff', 403, 'export taken from the role'],
    ['intern', 403, 'a role the set does not name'],
    ['doc', 200, 'a role that may export'],
    ['doc-lower', 200, 'the role name matched as the page matches it'],
    ['admin', 200, 'a clinic admin, whatever the admin row says'],
    ['staff2', 200, 'no stored set: the default set lets Staff export'],
  ];
  for (const [who, status, name] of cases) {
    const sent = ai.requests.length;
    ai.next(success({ usage: { prompt_tokens: 1, completion_tokens: 1, total_tokens: 2 } }));
    const r = await chat(who, { messages });
    assert.equal(r.status, status, name);
    assert.equal(ai.requests.length, sent + (status === 200 ? 1 : 0), `${name}: upstream called only when allowed`);
    if (status === 403) {
      assert.deepEqual(r.json, { error: { message: 'Your role may not create reports in this clinic.', type: 'permission_error' } }, name);
      ai.clear();
    }
  }
  // Taken away since signing in: the stored set decides at the next request.
  await w.put('clinic_permissions/c2', { matrix: { Staff: { canExport: false } } });
  assert.equal((await chat('staff2', { messages })).status, 403);
});

test('an answer that names no usage is counted by an estimate: a stream without it, one cut off, one cancelled, a plain answer', async () => {
  const prompt = messages.reduce((n, m) => n + m.content.length, 0);
  const est = (answerChars) => ({ prompt: Math.ceil(prompt / 4), completion: Math.ceil(answerChars / 4) });
  const step = async (answer, send, { answerChars, answered = true }) => {
    const before = await totalsOf('c1');
    ai.next(answer);
    await send();
    const { prompt: p, completion: c } = est(answerChars);
    // The totals are written before the relay ends; for a cancelled one, shortly after.
    for (let i = 0; i < 100 && (await totalsOf('c1')).estimated === before.estimated; i++) await sleep(50);
    assert.deepEqual(grew(before, await totalsOf('c1')), { prompt: p, completion: c, total: p + c, reports: answered ? 1 : 0, estimated: 1 });
  };
  const leaveAfter = async (body, until) => {
    const ctrl = new AbortController();
    const answer = fetch(`${w.url}/v1/chat/completions`, {
      method: 'POST', headers: { 'Content-Type': 'application/json', ...bearer(tokens.doc) }, body: JSON.stringify(body), signal: ctrl.signal,
    });
    await until(answer);
    ctrl.abort();
    await answer.catch(() => null);
    for (let i = 0; i < 100 && !ai.requests.at(-1).closedEarly; i++) await sleep(20);
    assert.equal(ai.requests.at(-1).closedEarly, true, 'the request to the AI service is ended');
  };

  // An OpenAI-compatible server that ignores include_usage.
  await step(streamed({ pieces: ['PLAN\n', 'Rest.'] }), async () => {
    const r = await chat('doc', { messages, stream: true });
    assert.equal(eventData(r.text).at(-1), '[DONE]');
  }, { answerChars: 10 });

  // The connection to the AI service breaks after two pieces.
  await step(streamed({ pieces: ['SUBJECTIVE\n', 'Long ', 'text'], usage: { prompt_tokens: 9, completion_tokens: 9, total_tokens: 18 }, dropAfter: 2 }),
    () => chat('doc', { messages, stream: true }).catch(() => null), { answerChars: 16 });

  // The caller goes away mid-stream: the AI service sees the connection closed, the tokens count.
  const { gate, release } = held();
  await step(streamed({ pieces: ['ASSESSMENT\n', 'never sent'], holdAfter: { pieces: 1, gate } }), async () => {
    await leaveAfter({ messages, stream: true }, async (answer) => {
      const reader = (await answer).body.getReader();
      let seen = '';
      while (!seen.includes('ASSESSMENT')) seen += new TextDecoder().decode((await reader.read()).value);
    });
    release();
  }, { answerChars: 11 });

  // The caller goes away before the answer begins: the prompt counts, no report was answered.
  const late = held();
  await step({ ...success({ content: 'PLAN\nLate.' }), gate: late.gate }, async () => {
    const sent = ai.requests.length;
    await leaveAfter({ messages }, async () => { while (ai.requests.length === sent) await sleep(10); });
    late.release();
  }, { answerChars: 0, answered: false });

  // A plain answer without usage.
  await step(success({ content: 'PLAN\nRest and fluids.' }), () => chat('doc', { messages }), { answerChars: 21 });
});
