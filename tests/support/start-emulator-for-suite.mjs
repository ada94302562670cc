// Starts one Firestore emulator for a whole test run and leaves it running.
// Prints "<process group id> <host:port>"; the caller stops it by signalling that group.
import { startFirestoreEmulator } from './firestore-emulator.mjs';

const logFile = process.argv[2] || '/dev/null';
const emulator = await startFirestoreEmulator({ outliveCaller: true, logFile });
process.stdout.write(`${emulator.pid} ${emulator.host}\n`);
process.exit(0);
