// The page tells its downloads apart by the shell's events: a start by the suggested name, in
// order, the end by the shell's number; without an end in time the save is unconfirmed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createDownloadTracker, folderOfPath } from '../../src/core/frame/download-tracker.js';

function fakeTimers() {
  const timers = new Map();
  let next = 1;
  return {
    setTimer: (fn) => { const id = next++; timers.set(id, fn); return id; },
    clearTimer: (id) => timers.delete(id),
    fireAll: () => { for (const [id, fn] of [...timers]) { timers.delete(id); fn(); } },
    count: () => timers.size,
  };
}

const D = '/home/u/Downloads';
const started = (id, suggestedName, fileName) => ({ id, suggestedName, fileName, path: `/home/u/Downloads/${fileName}` });
const finished = (id, suggestedName, fileName, state = 'completed', error = '') => ({ ...started(id, suggestedName, fileName), state, error });

test('two quick downloads of one name each get their own file, whatever order they end in', async () => {
  const timers = fakeTimers();
  const t = createDownloadTracker({ timeoutMs: 1000, ...timers });
  const first = t.expect('report.pdf');
  const second = t.expect('report.pdf');
  const other = t.expect('notes.txt');
  t.started(started(7, 'report.pdf', 'report (1).pdf'));
  t.started(started(8, 'report.pdf', 'report (2).pdf'));
  t.started(started(9, 'notes.txt', 'notes.txt'));
  t.finished(finished(8, 'report.pdf', 'report (2).pdf'));
  t.finished(finished(9, 'notes.txt', 'notes.txt', 'interrupted', 'Insufficient free space'));
  t.finished(finished(7, 'report.pdf', 'report (1).pdf'));
  t.finished(finished(7, 'report.pdf', 'report (1).pdf', 'interrupted', 'told twice'));
  assert.deepEqual(await Promise.all([first, second, other]), [
    { state: 'completed', fileName: 'report (1).pdf', path: '/home/u/Downloads/report (1).pdf', folder: D, id: 7, error: '' },
    { state: 'completed', fileName: 'report (2).pdf', path: '/home/u/Downloads/report (2).pdf', folder: D, id: 8, error: '' },
    { state: 'interrupted', fileName: 'notes.txt', path: '/home/u/Downloads/notes.txt', folder: D, id: 9, error: 'Insufficient free space' },
  ]);
  assert.equal(timers.count(), 0, 'no time limit left running');
});

test('what the page learns when the shell says less', async () => {
  const cases = [
    ['no event at all', [], { state: 'unconfirmed', fileName: 'a.txt', path: '', folder: '', id: null, error: '' }],
    ['a start, no end', [['started', started(1, 'a.txt', 'a (1).txt')]],
      { state: 'unconfirmed', fileName: 'a (1).txt', path: '/home/u/Downloads/a (1).txt', folder: D, id: 1, error: '' }],
    ['another name only', [['started', started(1, 'b.txt', 'b.txt')], ['finished', finished(1, 'b.txt', 'b.txt')]],
      { state: 'unconfirmed', fileName: 'a.txt', path: '', folder: '', id: null, error: '' }],
    ['an end without its start', [['finished', finished(4, 'a.txt', 'a (3).txt')]],
      { state: 'completed', fileName: 'a (3).txt', path: '/home/u/Downloads/a (3).txt', folder: D, id: 4, error: '' }],
    ['cancelled', [['started', started(2, 'a.txt', 'a.txt')], ['finished', finished(2, 'a.txt', 'a.txt', 'cancelled')]],
      { state: 'cancelled', fileName: 'a.txt', path: '/home/u/Downloads/a.txt', folder: D, id: 2, error: '' }],
    ['an unknown state is a failure', [['started', started(2, 'a.txt', 'a.txt')], ['finished', finished(2, 'a.txt', 'a.txt', 'odd')]],
      { state: 'interrupted', fileName: 'a.txt', path: '/home/u/Downloads/a.txt', folder: D, id: 2, error: '' }],
    ['payloads that are not objects', [['started', null], ['finished', 'x']], { state: 'unconfirmed', fileName: 'a.txt', path: '', folder: '', id: null, error: '' }],
  ];
  for (const [name, events, want] of cases) {
    const timers = fakeTimers();
    const t = createDownloadTracker({ timeoutMs: 1000, ...timers });
    const outcome = t.expect('a.txt');
    for (const [kind, payload] of events) t[kind](payload);
    timers.fireAll();
    assert.deepEqual(await outcome, want, name);
  }
});

test('the folder a file went to, as the shell wrote its path', () => {
  const cases = [
    ['/home/u/Downloads/report (1).pdf', 'report (1).pdf', '/home/u/Downloads'],
    ['C:\\Users\\u\\Downloads\\report.pdf', 'report.pdf', 'C:\\Users\\u\\Downloads'],
    ['/report.pdf', 'report.pdf', '/'],
    ['/home/u/Downloads/myreport.pdf', 'report.pdf', ''],
    ['', 'report.pdf', ''],
    ['/home/u/Downloads/report.pdf', '', ''],
  ];
  for (const [path, fileName, folder] of cases) assert.equal(folderOfPath(path, fileName), folder, path);
});
