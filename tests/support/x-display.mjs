// A private X display (Xvfb) for shell tests that need the desktop's services, which the
// offscreen platform does not offer (opening files and folders with the desktop's handler).
import { spawn } from 'node:child_process';

/** Starts Xvfb on a free display; resolves with { display: ':N', stop() } within the time limit. */
export async function startXDisplay({ timeoutMs = 15_000 } = {}) {
  // Xvfb picks a free display itself and writes its number to descriptor 3.
  const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x900x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  const exited = new Promise((r) => child.once('exit', (code, signal) => r({ code, signal })));
  let said = '';
  child.stderr.on('data', (d) => { said += d; });
  let timer;
  try {
    const number = await Promise.race([
      new Promise((resolve) => {
        let text = '';
        child.stdio[3].on('data', (d) => {
          text += d;
          if (text.includes('\n')) resolve(text.trim());
        });
      }),
      exited.then((e) => { throw new Error(`Xvfb exited (${JSON.stringify(e)}): ${said}`); }),
      new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`Xvfb named no display within ${timeoutMs} ms: ${said}`)), timeoutMs); }),
    ]);
    return {
      display: `:${number}`,
      async stop() {
        if (child.exitCode === null && child.signalCode === null) {
          child.kill('SIGTERM');
          await exited;
        }
      },
    };
  } catch (e) {
    child.kill('SIGKILL');
    throw e;
  } finally {
    clearTimeout(timer);
  }
}
