// The clinic access service under a burst of sign-ins: 50 logins sent at once on loopback, each for
// its own user, against the Firestore and Auth emulators, the service kept on two CPUs (a small
// Cloud Run instance; the emulators and this client run elsewhere). Reports errors (the goal is
// none), the burst's throughput, each login's latency (goal: p95 ≤ 3 s), the argon2id cost every
// login pays, and how many instances a clinic's morning of sign-ins needs at that throughput.
//   node bench/access-service.bench.mjs [--concurrent N] [--rounds N] [--cpus LIST] [--clinicians N] [--quick]
// (quick: 5 at once, one round; --cpus is a taskset list, default 0,1; --clinicians default 500)
import { startFirestoreEmulator, putDocs, clearProject } from '../tests/support/firestore-emulator.mjs';
import { startSecuredStack } from '../tests/support/secured-stack.mjs';
import { hashPassword, ARGON2_PARAMS } from '../src/core/session/password-hash.js';
import { cpus } from 'node:os';
import { flagNumber, flagText, median, stats } from './support/bench-run.mjs';

const CONCURRENT = flagNumber('concurrent', 50, 5);
const ROUNDS = flagNumber('rounds', 3, 1);
// Two CPUs where there are two (none pinned on a one-CPU machine).
const CPUS = flagText('cpus') ?? (cpus().length >= 2 ? '0,1' : '');
const CLINICIANS = flagNumber('clinicians', 500);
const P95_GOAL_S = 3;
const PROJECT = 'demo-bench-access-service';
const CLINIC = 'bench-clinic';
const PASSWORD = 'bench password';

async function login(url, email) {
  const t0 = performance.now();
  const res = await fetch(`${url}/login`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ email, password: PASSWORD }),
  });
  const body = await res.json().catch(() => null);
  return { ms: performance.now() - t0, ok: res.status === 200 && body?.ok === true && typeof body.token === 'string', status: res.status };
}

const emu = await startFirestoreEmulator();
let stack = null;
try {
  console.log(`argon2id per login: m=${ARGON2_PARAMS.memorySize} KiB, t=${ARGON2_PARAMS.iterations}, p=${ARGON2_PARAMS.parallelism} (the service verifies with the parameters stored in each hash; these are the ones it writes)`);
  await clearProject(emu.host, PROJECT);
  const hash = await hashPassword(PASSWORD);
  const entries = [[`clinics/${CLINIC}`, { name: 'Bench Clinic' }]];
  for (let i = 0; i < CONCURRENT; i++) {
    entries.push([`users/u${i}`, { clinicId: CLINIC, email: `user${i}@bench.example`, name: `User ${i}`, role: 'Doctor', status: 'active' }]);
    entries.push([`user_credentials/u${i}`, { passwordHash: hash }]);
  }
  await putDocs(emu.host, PROJECT, entries);
  // Round after round from one address is more than one clinic's rush: the limit per address
  // (still counted on every login) is raised so that it is not what is measured.
  stack = await startSecuredStack({
    projectId: PROJECT, firestoreHost: emu.host, serviceCpus: CPUS,
    env: { SOURCE_LIMIT_PER_MINUTE: '1000000', SOURCE_LIMIT_BURST: '1000000' },
  });
  console.log(`service on ${CPUS ? `CPUs ${CPUS} (taskset)` : 'every CPU'}; its password workers: one per CPU it may use`);

  // One login first: the service's connections to the emulators and its password workers are warm.
  const warm = await login(stack.serviceUrl, 'user0@bench.example');
  if (!warm.ok) throw new Error(`warm-up login failed with HTTP ${warm.status}`);

  let errors = 0;
  const latencies = [];
  const rates = [];
  for (let round = 1; round <= ROUNDS; round++) {
    const t0 = performance.now();
    const results = await Promise.all(Array.from({ length: CONCURRENT }, (_, i) => login(stack.serviceUrl, `user${i}@bench.example`)));
    const wall = performance.now() - t0;
    const failed = results.filter((r) => !r.ok);
    errors += failed.length;
    latencies.push(...results.map((r) => r.ms));
    // Signed-in logins only: a busy answer (503) is no capacity.
    rates.push((CONCURRENT - failed.length) / (wall / 1000));
    console.log(`round ${round}: ${CONCURRENT} logins at once in ${wall.toFixed(0)} ms, ${(CONCURRENT / (wall / 1000)).toFixed(1)} logins/s, ${failed.length} errors${failed.length ? ` (HTTP ${[...new Set(failed.map((r) => r.status))].join(', ')})` : ''}`);
  }
  console.log(`login latency under the burst: ${stats(latencies)}`);
  console.log(`errors: ${errors} of ${CONCURRENT * ROUNDS} (goal: 0)`);
  // A burst served at R logins/s ends its 95th percentile after about 0.95·N/R seconds.
  const rate = median(rates);
  const atOnce = Math.max(1, Math.ceil((0.95 * CLINICIANS) / (rate * P95_GOAL_S)));
  const spreadS = 15 * 60;
  console.log(`${CLINICIANS}-clinician morning at ${rate.toFixed(1)} logins/s per instance: all at once with p95 ≤ ${P95_GOAL_S} s needs ${atOnce} instance(s); `
    + `spread over ${spreadS / 60} minutes (${(CLINICIANS / spreadS).toFixed(2)}/s) one instance is ${((100 * CLINICIANS) / spreadS / rate).toFixed(0)}% busy`);
  if (errors) process.exitCode = 1;
} finally {
  await stack?.stop();
  await emu.stop();
}
