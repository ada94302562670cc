// The connectivity indicator against local probe servers, in Chromium.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launchPage, startHttpServer, isShown } from './support/harness.mjs';
import { pollUntil } from '../support/process-output.mjs';

const indicatorShown = (page) => isShown(page, 'internetIndicator');

// A probe endpoint that records every request; /slow never answers.
async function probeServer() {
  const requests = [];
  const srv = await startHttpServer((req, res) => {
    requests.push(req.url);
    if (req.url.startsWith('/slow')) return; // left hanging until the server closes
    res.writeHead(req.url.startsWith('/teapot') ? 418 : 204, { 'Cache-Control': 'no-store' });
    res.end();
  });
  return { ...srv, requests };
}

test('reachable probe: hidden indicator, a fresh time parameter joined to the query', async () => {
  const srv = await probeServer();
  const p = await launchPage({ config: { page: { INTERNET_CHECK_URL: `${srv.url}/check?x=1` } } });
  try {
    await pollUntil(() => srv.requests.length, { timeoutMs: 5000 });
    assert.match(srv.requests[0], /^\/check\?x=1&ts=\d{13}$/);
    assert.equal(await indicatorShown(p.page), false);
  } finally {
    await p.close();
    await srv.close();
  }
});

test('any answer counts as reachable, whatever its status', async () => {
  const srv = await probeServer();
  const p = await launchPage({ config: { page: { INTERNET_CHECK_URL: `${srv.url}/teapot` } }, hooks: true });
  try {
    await p.page.evaluate(() => window.__pageHooks.connectivity.setInternetReachable(false));
    assert.equal(await indicatorShown(p.page), true);
    const ok = await p.page.evaluate(() => window.__pageHooks.connectivity.probeInternetConnection());
    assert.equal(ok, true);
    assert.equal(await indicatorShown(p.page), false);
    assert.match(srv.requests.at(-1), /^\/teapot\?ts=\d+$/);
  } finally {
    await p.close();
    await srv.close();
  }
});

test('offline shows the indicator at once without a request; online hides it and probes', async () => {
  const srv = await probeServer();
  const p = await launchPage({ config: { page: { INTERNET_CHECK_URL: `${srv.url}/ok` } }, hooks: true });
  try {
    await pollUntil(() => srv.requests.length, { timeoutMs: 5000 });
    const before = srv.requests.length;
    await p.context.setOffline(true);
    await p.page.waitForSelector('#internetIndicator:not(.hidden)', { timeout: 3000 });
    const probed = await p.page.evaluate(() => window.__pageHooks.connectivity.probeInternetConnection());
    assert.equal(probed, false);
    assert.equal(srv.requests.length, before, 'no request while the platform says offline');
    assert.equal(await p.page.getAttribute('#internetIndicator', 'aria-hidden'), 'false');
    assert.match(await p.page.textContent('#internetIndicator'), /No internet connection/);

    await p.context.setOffline(false);
    await p.page.waitForSelector('#internetIndicator.hidden', { state: 'attached', timeout: 3000 });
    await pollUntil(() => srv.requests.length > before, { timeoutMs: 5000 });
    assert.ok(srv.requests.length > before, 'a probe follows the online notification');
  } finally {
    await p.close();
    await srv.close();
  }
});

test('a probe without an answer within 4 seconds shows the indicator', async () => {
  const srv = await probeServer();
  const p = await launchPage({ config: { page: { INTERNET_CHECK_URL: `${srv.url}/slow` } } });
  try {
    await p.page.waitForSelector('#internetIndicator:not(.hidden)', { timeout: 10000 });
    await pollUntil(() => srv.requests.length, { timeoutMs: 5000 });
    assert.match(srv.requests[0], /^\/slow\?ts=\d+$/);
  } finally {
    await p.close();
    await srv.close();
  }
});

test('an unreachable probe address shows the indicator', async () => {
  const srv = await probeServer();
  const dead = srv.url;
  await srv.close();
  const p = await launchPage({ config: { page: { INTERNET_CHECK_URL: `${dead}/gone` } } });
  try {
    await p.page.waitForSelector('#internetIndicator:not(.hidden)', { timeout: 10000 });
  } finally {
    await p.close();
  }
});
