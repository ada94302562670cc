// Where provision-clinic.mjs takes the first admin's password from. Never the command line: a
// value there shows in `ps` and in the shell's history.
//   --password-stdin     standard input: a prompt without echo (asked twice) on a terminal, else
//                        the first line of what is piped in
//   --password-from-env  the environment variable ADMIN_PASSWORD_ENV
//   neither              a random password, printed once by the caller
import { randomBytes } from 'node:crypto';

export const ADMIN_PASSWORD_ENV = 'ORVANE_ADMIN_PASSWORD';
export const MIN_PASSWORD_LENGTH = 4;
// A password line longer than this is not a password (a file piped in by mistake).
export const MAX_PASSWORD_BYTES = 1024;

export function generatePassword() {
  return randomBytes(15).toString('base64url'); // 20 characters
}

/** The reason a chosen password is refused, or '' when it is fine. */
export function passwordProblem(password) {
  if (password.length < MIN_PASSWORD_LENGTH) return `the password must have at least ${MIN_PASSWORD_LENGTH} characters`;
  return '';
}

/** The first line of a piped stream, without its line end; fails on a line that never ends in time. */
export function readFirstLine(stream) {
  return new Promise((resolve, reject) => {
    let buf = Buffer.alloc(0);
    const finish = (err, value) => {
      stream.off('data', onData);
      stream.off('end', onEnd);
      stream.off('error', onError);
      stream.pause();
      if (err) reject(err); else resolve(value);
    };
    const onData = (chunk) => {
      buf = Buffer.concat([buf, chunk]);
      const nl = buf.indexOf(0x0a);
      if (nl >= 0) finish(null, buf.subarray(0, nl).toString('utf8').replace(/\r$/, ''));
      else if (buf.length > MAX_PASSWORD_BYTES) finish(new Error(`the password line is longer than ${MAX_PASSWORD_BYTES} bytes`));
    };
    const onEnd = () => {
      if (buf.length > MAX_PASSWORD_BYTES) finish(new Error(`the password line is longer than ${MAX_PASSWORD_BYTES} bytes`));
      else finish(null, buf.toString('utf8').replace(/\r$/, ''));
    };
    const onError = (err) => finish(err);
    stream.on('data', onData);
    stream.on('end', onEnd);
    stream.on('error', onError);
    stream.resume();
  });
}

/**
 * Asks on a terminal with echo off: the typed characters are never written back. Backspace
 * deletes, Enter ends, Ctrl-C and Ctrl-D give up.
 */
export function promptHidden(prompt, { input = process.stdin, output = process.stderr } = {}) {
  return new Promise((resolve, reject) => {
    let typed = '';
    // Echo goes off before the prompt shows, so nothing typed after it is ever echoed.
    input.setRawMode(true);
    input.setEncoding('utf8');
    output.write(prompt);
    const done = (err, value) => {
      input.off('data', onData);
      input.setRawMode(false);
      input.pause();
      output.write('\n');
      if (err) reject(err); else resolve(value);
    };
    const onData = (text) => {
      for (const ch of text) {
        if (ch === '\r' || ch === '\n') return done(null, typed);
        if (ch === '\u0003' || ch === '\u0004') return done(new Error('no password given'));
        if (ch === '\u007f' || ch === '\b') typed = typed.slice(0, -1);
        else if (ch >= ' ') typed += ch;
        if (Buffer.byteLength(typed) > MAX_PASSWORD_BYTES) return done(new Error(`the password is longer than ${MAX_PASSWORD_BYTES} bytes`));
      }
      return undefined;
    };
    input.on('data', onData);
    input.resume();
  });
}

/**
 * The admin password and whether it was made here: { password, generated }. Fails with a text
 * for the user when the chosen source gives no acceptable password.
 */
export async function resolveAdminPassword({ fromStdin = false, fromEnv = false, env = process.env, stdin = process.stdin, stderr = process.stderr } = {}) {
  if (fromStdin && fromEnv) throw new Error('choose one of --password-stdin and --password-from-env');
  let password;
  if (fromEnv) {
    password = env[ADMIN_PASSWORD_ENV];
    if (password === undefined || password === '') throw new Error(`--password-from-env needs ${ADMIN_PASSWORD_ENV} in the environment`);
  } else if (fromStdin && stdin.isTTY) {
    password = await promptHidden('Admin password: ', { input: stdin, output: stderr });
    const problem = passwordProblem(password);
    if (problem) throw new Error(problem);
    const again = await promptHidden('Admin password again: ', { input: stdin, output: stderr });
    if (again !== password) throw new Error('the two passwords differ');
  } else if (fromStdin) {
    password = await readFirstLine(stdin);
  } else {
    return { password: generatePassword(), generated: true };
  }
  const problem = passwordProblem(password);
  if (problem) throw new Error(problem);
  return { password, generated: false };
}
