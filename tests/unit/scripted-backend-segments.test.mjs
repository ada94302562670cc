// The scripted speech backend's transcription_done: the turns a scenario gives (as given, or made
// up for a long consultation), and none when it gives none, as older backends send it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { scriptedBackendSource, writeScenario } from '../scripted_backend/install.mjs';

// The transcription_done lines the backend writes for one request, within a time limit.
async function transcriptionsFor(transcribe) {
  const dir = mkdtempSync(join(tmpdir(), 'orvane-scripted-'));
  try {
    const file = await writeScenario(join(dir, 's.json'), { onStart: [], on: { go: [[{ transcribe }, { exit: 0 }]] } });
    const child = spawn(process.execPath, [scriptedBackendSource], { env: { ...process.env, ORVANE_SCRIPTED_SCENARIO: file, ORVANE_SCRIPTED_OUTPUT_DIR: dir } });
    let out = '';
    child.stdout.on('data', (b) => { out += b; });
    child.stdin.write('{"action":"go"}\n');
    const timer = setTimeout(() => child.kill('SIGKILL'), 20000);
    await new Promise((resolve) => child.on('close', resolve));
    clearTimeout(timer);
    return out.trim().split('\n').map((l) => JSON.parse(l)).filter((m) => m.type === 'transcription_done');
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

test('transcription_done with and without segments', async () => {
  const given = [{ start_seconds: 0, end_seconds: 2, speaker: 'Speaker 1', original: 'Hello', medical: 'Hello' }];
  const cases = [
    [{ original: 'a', medical: 'b' }, (m) => assert.equal('segments' in m, false)],
    [{ original: 'a', medical: 'b', segments: given }, (m) => assert.deepEqual(m.segments, given)],
    [{ original: 'a', medical: 'b', segmentCount: 2000 }, (m) => {
      assert.equal(m.segments.length, 2000);
      assert.deepEqual(Object.keys(m.segments[1]), ['start_seconds', 'end_seconds', 'speaker', 'original', 'medical']);
      assert.deepEqual([m.segments[1].speaker, m.segments[1999].start_seconds], ['patient', 1999 * 5.4]);
    }],
  ];
  for (const [transcribe, check] of cases) {
    const done = await transcriptionsFor(transcribe);
    assert.equal(done.length, 1, JSON.stringify(transcribe));
    assert.deepEqual([done[0].original, done[0].medical], ['a', 'b']);
    check(done[0]);
  }
});
