// Report quality and speed of the local writer on the scripted consultations
// (tests/data/consultations/visit-N.script.txt and visit-N.facts.json): for each model, visit and
// demo report format, the request the page sends (both transcript panes), streamed; then
//   headings   every heading of the format present in the note
//   recall     the share of the visit's key facts found in the note (goal ≥ 90 %)
//   invented   medicines the note names that the transcript does not
//   first/all  seconds to the first words and to the whole note (goals: ≤ 5 s; a 10-minute
//              visit's SOAP note ≤ 90 s)
//   memory     the writer's peak resident memory (goal ≤ 3 GB)
// on two cores (the writer gets two threads and, where taskset exists and not in quick mode, two CPUs).
//   node bench/report-quality.bench.mjs [--quick] [--models a,b] [--formats soap_note,…] [--dir folder]
//        [--visits visit-1,visit-10min] [--labels with|without|both] [--env NAME=value,…]
// quick: the smallest model, one visit, one format. Models: the writer's default, then the
// smaller SmolLM2 sizes, unless --models names others (model references as LOCAL_WRITER_MODEL).
// Visits: tests/data/consultations and the long ones in bench/data/consultations (a visit of
// about ten minutes), or those of --dir. --labels: the transcript as scripted, with its
// "Clinician: "/"Patient: " prefixes, without them, or each visit both ways. --env: writer
// settings for this run (LOCAL_WRITER_*).
import { execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import { readdir, readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { DEMO_REPORT_FORMATS } from '../scripts/lib/demo-report-formats.mjs';
import { buildChatRequestBody, buildReportGenerationPayload } from '../src/features/reports/report-payload.js';
import { DEFAULT_MODEL } from '../services/local-writer/settings.mjs';
import { postChat, startLocalWriter, TEST_WRITER_MODEL } from '../tests/support/local-writer.mjs';
import { factRecall, inventedMedications, missingHeadings, parseScript, withoutSpeakerLabels } from './support/report-quality.mjs';
import { flagText, quick } from './support/bench-run.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const dirs = flagText('dir') ? [path.resolve(flagText('dir'))]
  : [path.join(root, 'tests/data/consultations'), path.join(root, 'bench/data/consultations')];
const visitNames = flagText('visits')?.split(',').map((v) => v.trim());
const labelModes = { with: ['with'], without: ['without'], both: ['with', 'without'] }[flagText('labels') || 'with'];
if (!labelModes) {
  console.error('report-quality: --labels must be with, without or both');
  process.exit(2);
}
const writerEnv = Object.fromEntries((flagText('env') || '').split(',').filter(Boolean).map((kv) => {
  const i = kv.indexOf('=');
  return [kv.slice(0, i), kv.slice(i + 1)];
}));
const models = flagText('models')?.split(',').map((m) => m.trim()).filter(Boolean)
  || (quick ? [TEST_WRITER_MODEL] : [...new Set([DEFAULT_MODEL, 'HuggingFaceTB/SmolLM2-360M-Instruct', TEST_WRITER_MODEL])]);
const formatKeys = flagText('formats')?.split(',');
const formats = quick ? DEMO_REPORT_FORMATS.slice(0, 1) : DEMO_REPORT_FORMATS.filter((f) => !formatKeys || formatKeys.includes(f.key));

async function loadVisits() {
  const visits = [];
  for (const dir of dirs) {
    const names = existsSync(dir) ? (await readdir(dir)).filter((f) => /^visit-[\w-]+\.script\.txt$/.test(f)) : [];
    for (const name of names) {
      const base = name.replace('.script.txt', '');
      if (visitNames && !visitNames.includes(base)) continue;
      const { title, transcript } = parseScript(await readFile(path.join(dir, name), 'utf8'));
      const facts = JSON.parse(await readFile(path.join(dir, `${base}.facts.json`), 'utf8'));
      visits.push({ name: base, title, transcript, facts: facts.facts, medications: facts.medications || [], words: transcript.split(/\s+/).length });
    }
  }
  if (!visits.length) {
    console.error(`report-quality: no consultations (visit-N.script.txt with visit-N.facts.json) in ${dirs.join(', ')}`);
    process.exit(1);
  }
  visits.sort((a, b) => a.words - b.words);
  return quick ? visits.slice(0, 1) : visits;
}

// The streamed request: → { text, firstMs, totalMs, usage }.
async function writeNote(url, body) {
  const started = performance.now();
  const res = await postChat(url, { ...body, stream: true, stream_options: { include_usage: true } });
  if (res.status !== 200) throw new Error(`the writer answered ${res.status}: ${await res.text()}`);
  const decoder = new TextDecoder();
  let buffered = '';
  let text = '';
  let firstMs = null;
  let usage = null;
  for await (const bytes of res.body) {
    buffered += decoder.decode(bytes, { stream: true });
    let end;
    while ((end = buffered.indexOf('\n\n')) >= 0) {
      const event = buffered.slice(0, end);
      buffered = buffered.slice(end + 2);
      if (!event.startsWith('data: ') || event === 'data: [DONE]') continue;
      const chunk = JSON.parse(event.slice(6));
      if (chunk.error) throw new Error(chunk.error.message);
      const piece = chunk.choices[0]?.delta?.content;
      if (piece && piece.trim() && firstMs === null) firstMs = performance.now() - started;
      if (piece) text += piece;
      if (chunk.usage) usage = chunk.usage;
    }
  }
  return { text, firstMs: firstMs ?? performance.now() - started, totalMs: performance.now() - started, usage };
}

async function peakMemoryMb(pid) {
  const status = await readFile(`/proc/${pid}/status`, 'utf8').catch(() => '');
  const kb = Number(status.match(/VmHWM:\s+(\d+)/)?.[1] || 0);
  return kb / 1024;
}

// The first two CPUs this process may use (an outer taskset is kept). "0-3,8" → [0, 1].
function twoAllowedCpus(list) {
  const cpus = [];
  for (const part of list.split(',')) {
    const [from, to = from] = part.split('-').map(Number);
    for (let c = from; c <= to && cpus.length < 2; c++) if (Number.isInteger(c)) cpus.push(c);
  }
  return cpus;
}

// Quick mode only shows that the bench runs: it pins nothing, since two runs pinned to the same
// CPUs (parallel test runs) make the writer's spinning threads crawl.
async function onTwoCpus(pid) {
  if (quick) return false;
  try {
    const status = await readFile('/proc/self/status', 'utf8');
    const cpus = twoAllowedCpus(status.match(/Cpus_allowed_list:\s*(\S+)/)?.[1] || '');
    if (cpus.length < 2) return false;
    await promisify(execFile)('taskset', ['-a', '-c', '-p', cpus.join(','), String(pid)]);
    return true;
  } catch {
    return false;
  }
}

let failures = 0;
const pct = (x) => `${Math.round(x * 100)} %`;
const secs = (ms) => (ms / 1000).toFixed(1);

// Prompt tokens read per second until the first words (those an earlier request read are not
// read again), tokens written per second after them.
function rates(note) {
  const u = note.usage;
  if (!u) return '?';
  const gen = (note.totalMs - note.firstMs) / 1000;
  const read = u.prompt_tokens - (u.prompt_tokens_details?.cached_tokens || 0);
  return `${(read / (note.firstMs / 1000)).toFixed(0)}/${gen > 0.5 ? (u.completion_tokens / gen).toFixed(1) : '?'}`;
}

function printRow(r) {
  console.log([
    r.visit.name.padEnd(12), r.labels.padEnd(7), String(r.visit.words).padStart(5), r.format.key.padEnd(17),
    (r.missing.length ? `-${r.missing.length}` : 'all').padEnd(9), pct(r.recall.recall).padStart(6),
    (r.invented.join(',') || 'none').padEnd(14).slice(0, 14), secs(r.note.firstMs).padStart(7), secs(r.note.totalMs).padStart(8),
    `  ${r.note.usage?.prompt_tokens ?? '?'}+${r.note.usage?.completion_tokens ?? '?'}`.padEnd(13),
    String(r.note.usage?.prompt_tokens_details?.cached_tokens ?? '?').padStart(6), ` ${rates(r.note)}`, r.predicted,
  ].join(' '));
}

async function benchModel(model, visits) {
  const writer = await startLocalWriter({ env: { LOCAL_WRITER_MODEL: model, LOCAL_WRITER_THREADS: '2', LOCAL_WRITER_QUEUE_LIMIT: '0', ...writerEnv } });
  const pinned = await onTwoCpus(writer.pid);
  const rows = [];
  let memoryMb = 0;
  const extra = Object.entries(writerEnv).map(([k, v]) => `${k}=${v}`).join(' ');
  console.log(`\n${model}: 2 threads${pinned ? ', 2 CPUs' : ''}${extra ? `, ${extra}` : ''}`);
  console.log('visit        labels  words format            headings  recall  invented       first s  whole s  tokens in+out reused  tok/s in/out  predictions');
  try {
    for (const visit of visits) {
      for (const labels of labelModes) {
        for (const format of formats) {
          const transcript = labels === 'with' ? visit.transcript : withoutSpeakerLabels(visit.transcript);
          const payload = buildReportGenerationPayload(format, { medical: transcript, original: transcript }, {
            patient: 'Bench Patient', provider: 'Dr Bench', clinicName: 'Bench Clinic', dateOnly: '2026-01-04',
          });
          let note;
          try {
            note = await writeNote(writer.url, buildChatRequestBody('gpt-5-mini', payload.systemMessage, payload.userMessage));
          } catch (err) {
            console.log(`${visit.name.padEnd(12)} ${labels.padEnd(7)} ${String(visit.words).padStart(5)} ${format.key.padEnd(17)} failed: ${err.message}`);
            failures += 1;
            continue;
          }
          const missing = missingHeadings(note.text, format.formatTemplateText);
          const recall = factRecall(note.text, visit.facts);
          // The visit's own list of the drugs it names counts as named (a brand spelled differently).
          const invented = inventedMedications(note.text, [visit.transcript, ...visit.medications].join('\n'));
          // The writer logs how many of its token predictions were right, per request.
          const predicted = writer.output().match(/(\d+ of \d+) predicted tokens right\)\s*$/)?.[1] || '';
          const r = { visit, labels, format, note, missing, recall, invented, predicted };
          rows.push(r);
          printRow(r);
        }
      }
    }
  } finally {
    memoryMb = await peakMemoryMb(writer.pid);
    await writer.stop();
  }
  console.log(`peak memory ${(memoryMb / 1024).toFixed(2)} GB (goal ≤ 3 GB)`);
  for (const r of rows) {
    if (r.missing.length) console.log(`  ${r.visit.name} ${r.labels} ${r.format.key}: headings missing: ${r.missing.join(' | ')}`);
    if (r.recall.missed.length) console.log(`  ${r.visit.name} ${r.labels} ${r.format.key}: facts missed: ${r.recall.missed.join(' | ')}`);
    if (r.invented.length) console.log(`  ${r.visit.name} ${r.labels} ${r.format.key}: medicines not in the transcript: ${r.invented.join(', ')}`);
  }
  // Recall over all the facts of all visits, per speaker-label mode.
  for (const labels of labelModes) {
    const mine = rows.filter((r) => r.labels === labels);
    const found = mine.reduce((n, r) => n + r.recall.found.length, 0);
    const all = mine.reduce((n, r) => n + r.recall.found.length + r.recall.missed.length, 0);
    if (all) console.log(`recall ${labels} speaker labels: ${found}/${all} facts (${pct(found / all)})`);
  }
  const met = (ok) => (ok ? 'met' : 'NOT met');
  const soap = rows.filter((r) => r.format.key === 'soap_note');
  const longest = soap.sort((a, b) => b.visit.words - a.visit.words)[0];
  console.log(`goals: headings ${met(rows.every((r) => !r.missing.length))}; recall ≥ 90 % ${met(rows.every((r) => r.recall.recall >= 0.9))};`
    + ` no invented medicines ${met(rows.every((r) => !r.invented.length))}; first words ≤ 5 s ${met(rows.every((r) => r.note.firstMs <= 5000))};`
    + (longest ? ` longest visit's SOAP note (${longest.visit.words} words) ${secs(longest.note.totalMs)} s;` : '')
    + ` memory ≤ 3 GB ${met(memoryMb <= 3072)}`);
  if (process.env.ORVANE_BENCH_SHOW_NOTES === '1') for (const r of rows) console.log(`\n--- ${r.visit.name} ${r.labels} ${r.format.key}\n${r.note.text}`);
}

const visits = await loadVisits();
console.log(`report-quality: ${visits.length} visit(s) from ${dirs.join(', ')}, ${formats.length} format(s)${quick ? ' (quick mode)' : ''}`);
for (const model of models) await benchModel(model, visits);
// A note that could not be written (an error, the time limit) fails the benchmark; figures do not.
if (failures) {
  console.error(`report-quality: ${failures} note(s) could not be written`);
  process.exit(1);
}
