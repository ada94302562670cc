// Polls an expression in a shell's page over the DevTools Protocol (on loopback `port`) until it
// yields `want`, for the start-up benchmarks: connects as soon as the page target exists and asks
// again every `intervalMs`. → true once it did; false once `goOn()` says stop (a deadline, a process
// that ended) before that.
import WebSocket from 'ws';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function pageYields(port, expression, want, { goOn, intervalMs = 5 }) {
  while (goOn()) {
    try {
      const targets = await (await fetch(`http://127.0.0.1:${port}/json`)).json();
      const page = targets.find((t) => t.type === 'page' && t.webSocketDebuggerUrl);
      if (page) {
        const ws = new WebSocket(page.webSocketDebuggerUrl);
        await new Promise((ok, bad) => { ws.once('open', ok); ws.once('error', bad); });
        try {
          for (let id = 1; goOn() && ws.readyState === WebSocket.OPEN; id++) {
            ws.send(JSON.stringify({ id, method: 'Runtime.evaluate', params: { expression, returnByValue: true } }));
            const value = await new Promise((ok) => {
              ws.once('message', (m) => ok(JSON.parse(m.toString()).result?.result?.value));
              ws.once('close', () => ok(undefined));
            });
            if (value === want) return true;
            await sleep(intervalMs);
          }
        } finally {
          ws.close();
        }
      }
    } catch { /* not up yet */ }
    await sleep(intervalMs);
  }
  return false;
}
