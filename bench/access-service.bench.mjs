// The clinic access service under a burst of sign-ins: 50 logins sent at once on loopback, each for
// its own user, against the Firestore and Auth emulators. Reports errors (the goal is none), the
// burst's throughput and each login's latency, and the argon2id cost every login pays.
//   node bench/access-service.bench.mjs [--concurrent N] [--rounds N] [--quick]   (quick: 5 at once, one round)
import { startFirestoreEmulator, putDocs, clearProject } from '../tests/support/firestore-emulator.mjs';
import { startSecuredStack } from '../tests/support/secured-stack.mjs';
import { hashPassword, ARGON2_PARAMS } from '../src/core/session/password-hash.js';
import { flagNumber, stats } from './support/bench-run.mjs';

const CONCURRENT = flagNumber('concurrent', 50, 5);
const ROUNDS = flagNumber('rounds', 3, 1);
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
  stack = await startSecuredStack({ projectId: PROJECT, firestoreHost: emu.host, env: { SOURCE_LIMIT_PER_MINUTE: '1000000', SOURCE_LIMIT_BURST: '1000000' } });

  // One login first: the service's connections to the emulators and its WebAssembly are warm.
  const warm = await login(stack.serviceUrl, 'user0@bench.example');
  if (!warm.ok) throw new Error(`warm-up login failed with HTTP ${warm.status}`);

  let errors = 0;
  const latencies = [];
  for (let round = 1; round <= ROUNDS; round++) {
    const t0 = performance.now();
    const results = await Promise.all(Array.from({ length: CONCURRENT }, (_, i) => login(stack.serviceUrl, `user${i}@bench.example`)));
    const wall = performance.now() - t0;
    const failed = results.filter((r) => !r.ok);
    errors += failed.length;
    latencies.push(...results.map((r) => r.ms));
    console.log(`round ${round}: ${CONCURRENT} logins at once in ${wall.toFixed(0)} ms, ${(CONCURRENT / (wall / 1000)).toFixed(1)} logins/s, ${failed.length} errors${failed.length ? ` (HTTP ${[...new Set(failed.map((r) => r.status))].join(', ')})` : ''}`);
  }
  console.log(`login latency under the burst: ${stats(latencies)}`);
  console.log(`errors: ${errors} of ${CONCURRENT * ROUNDS} (goal: 0)`);
  if (errors) process.exitCode = 1;
} finally {
  await stack?.stop();
  await emu.stop();
}
