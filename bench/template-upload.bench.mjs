// Reading report template uploads into plain text, in Debian's Chromium, with the page's own
// reader (goal: under 300 ms each, median):
//  - a Word (.docx) file of about 900 KB holding 5,000 paragraphs,
//  - an HTML file of about 900 KB (paragraphs, breaks, styles, scripts, entities),
//  - two crafted files with tags left open, which a pattern-based reader took minutes on: a .docx
//    under 100 KB whose body unpacks to "<w:t " repeated, and 900 KB of HTML "<a " repeated.
// Timed inside the page from the chosen File to the finished upload (bytes read, archive opened,
// document inflated, text extracted).
//   node bench/template-upload.bench.mjs [--runs N] [--quick]   (quick: 50 paragraphs, about 20 KB)
import { chromium } from 'playwright-core';
import { build } from 'esbuild';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { CHROMIUM_ARGS, startHttpServer } from '../tests/page/support/harness.mjs';
import { makeDocx, para } from '../tests/support/docx-fixtures.mjs';
import { flagNumber, sized, stats } from './support/bench-run.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const RUNS = flagNumber('runs', 15, 1);
const TARGET = sized(900000, 20000);
const PARAGRAPHS = sized(5000, 50);

// Deterministic words, so the archive compresses like real prose rather than like one repeated line.
function words(seed) {
  const vocab = ['patient', 'reports', 'pain', 'mild', 'severe', 'chest', 'abdominal', 'denies', 'fever', 'history',
    'hypertension', 'diabetes', 'medication', 'dose', 'daily', 'review', 'plan', 'follow-up', 'weeks', 'normal',
    'exam', 'tenderness', 'bilateral', 'left', 'right', 'lower', 'upper', 'blood', 'pressure', 'rate'];
  let s = seed >>> 0;
  return (n) => Array.from({ length: n }, () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    const w = vocab[s % vocab.length];
    return s % 7 === 0 ? `${w}${s % 1000}` : w;
  }).join(' ');
}

// A .docx of 5,000 paragraphs, each split over two runs, grown until the archive is near 900 KB.
async function makeBenchDocx() {
  let perParagraph = 20;
  for (;;) {
    const next = words(7);
    const body = Array.from({ length: PARAGRAPHS }, (_, i) => para(`${i + 1}. `, next(perParagraph))).join('');
    const bytes = await makeDocx(body);
    if (bytes.length >= TARGET * 0.95 || perParagraph > 400) return bytes.length > TARGET ? makeDocxUnder(perParagraph - 2) : bytes;
    perParagraph = Math.ceil(perParagraph * Math.min(2, (TARGET * 0.97) / bytes.length));
  }
}
async function makeDocxUnder(perParagraph) {
  const next = words(7);
  return makeDocx(Array.from({ length: PARAGRAPHS }, (_, i) => para(`${i + 1}. `, next(perParagraph))).join(''));
}

function makeBenchHtml() {
  const next = words(11);
  const parts = ['<!doctype html><html><head><style>p { margin: 0 } .x { color: red }</style></head><body>'];
  let size = parts[0].length;
  for (let i = 0; size < TARGET - 200; i++) {
    const piece = i % 50 === 0
      ? `<script>var x${i} = "<p>not text</p>";</script>`
      : `<div class="x"><p>${next(12)} &amp; ${next(3)}&nbsp;&lt;${i}&gt;<br/>${next(6)}</p></div>\n`;
    parts.push(piece);
    size += piece.length;
  }
  parts.push('</body></html>');
  return Buffer.from(parts.join(''));
}

// The reader, and the zip reader it loads beside the page as the app does.
const scripts = {
  '/reader.js': join(root, 'bench', 'support', 'template-upload-entry.js'),
  '/zip-reader.js': join(root, 'src', 'features', 'admin', 'zip-reader.js'),
};
const server = await startHttpServer(async (req, res) => {
  if (scripts[req.url]) {
    const out = await build({ entryPoints: [scripts[req.url]], bundle: true, format: 'esm', target: 'chrome102', write: false, minify: true, logLevel: 'warning' });
    res.writeHead(200, { 'Content-Type': 'text/javascript' });
    res.end(out.outputFiles[0].contents);
    return;
  }
  res.writeHead(200, { 'Content-Type': 'text/html' });
  res.end('<!doctype html><html><body><script type="module" src="/reader.js"></script></body></html>');
});
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
try {
  const page = await browser.newPage();
  await page.goto(server.url);
  await page.waitForFunction(() => typeof window.__benchRead === 'function');

  const docx = await makeBenchDocx();
  const html = makeBenchHtml();
  const DOCX_TYPE = 'application/vnd.openxmlformats-officedocument.wordprocessingml.document';
  const craftedDocx = await makeDocx(para('Crafted') + '<w:t '.repeat(sized(400_000, 4000)));
  const craftedHtml = Buffer.from(`<p>Crafted</p>${'<a '.repeat(Math.floor(TARGET / 3) - 10)}`);
  const cases = [
    ['bench.docx', DOCX_TYPE, docx],
    ['bench.html', 'text/html', html],
    ['crafted.docx', DOCX_TYPE, craftedDocx],
    ['crafted.html', 'text/html', craftedHtml],
  ];
  for (const [name, type, bytes] of cases) {
    const times = await page.evaluate(async ([b64, n, t, runs]) => {
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const file = new File([bytes], n, { type: t });
      await window.__benchRead(file); // warm-up
      const out = [];
      for (let i = 0; i < runs; i++) {
        const t0 = performance.now();
        const r = await window.__benchRead(file);
        out.push(performance.now() - t0);
        if (!r.ok) throw new Error(r.message);
        window.__lastChars = r.upload.formatTemplateText.length;
      }
      return out;
    }, [Buffer.from(bytes).toString('base64'), name, type, RUNS]);
    const chars = await page.evaluate(() => window.__lastChars);
    console.log(`${name}: ${(bytes.length / 1000).toFixed(0)} KB → ${chars} characters of text; ${stats(times)}`);
  }
} finally {
  await browser.close();
  await server.close();
}
