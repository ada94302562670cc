// Reading report template uploads into plain text, in Debian's Chromium, with the page's own
// reader, at the product's limits (a file of at most REPORT_FORMAT_MAX_BYTES, a text of at most
// REPORT_FORMAT_TEXT_MAX_BYTES as UTF-8, a Word body of at most DOCX_BODY_MAX_BYTES unpacked):
//  - the largest templates it accepts: a Word (.docx) file of 5,000 paragraphs whose text is just
//    under the text limit, and an HTML file just under the file limit (paragraphs, breaks,
//    styles, scripts, entities) (goal: under 300 ms each, median);
//  - two crafted files with tags left open, which a pattern-based reader took minutes on: a .docx
//    whose body unpacks to "<w:t " repeated up to just under the body limit, and HTML "<a "
//    repeated up to just under the file limit (goal: under 300 ms each, median);
//  - refusing a template over the limit: a .docx whose text is just over the text limit (read in
//    full, then refused) and a file one byte over the file limit (refused unread) (goal: the
//    message under 300 ms, median).
// Timed inside the page from the chosen File to the finished upload or its refusal (bytes read,
// archive opened, document inflated, text extracted, size checked).
//   node bench/template-upload.bench.mjs [--runs N] [--quick]   (quick: the same files, one run)
import { chromium } from 'playwright-core';
import { build } from 'esbuild';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { CHROMIUM_ARGS, startHttpServer } from '../tests/page/support/harness.mjs';
import { documentXml, makeDocx, para } from '../tests/support/docx-fixtures.mjs';
import { flagNumber, stats } from './support/bench-run.mjs';
import {
  REPORT_FORMAT_MAX_BYTES, REPORT_FORMAT_TEXT_MAX_BYTES, UPLOAD_MESSAGES,
} from '../src/features/admin/report-format-rules.js';
import { DOCX_BODY_MAX_BYTES } from '../src/features/admin/docx-text.js';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const RUNS = flagNumber('runs', 15, 1);
const PARAGRAPHS = 5000;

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

// The text of 5,000 paragraphs, each split over two runs, as the reader joins it: the number and
// a line of words, one line each.
function proseParagraphs(perParagraph) {
  const next = words(7);
  return Array.from({ length: PARAGRAPHS }, (_, i) => [`${i + 1}. `, next(perParagraph)]);
}
const textBytes = (paragraphs) => Buffer.byteLength(paragraphs.map(([n, w]) => n + w).join('\n'));

// A .docx of 5,000 paragraphs whose text is as near `limit` bytes as whole words allow: under it
// (`over` false) or just past it. The paragraphs get one word each while all fit, then the
// first ones one more each until the next word would pass the limit.
async function makeProseDocx(limit, over) {
  let perParagraph = 1;
  while (textBytes(proseParagraphs(perParagraph + 1)) <= limit) perParagraph += 1;
  const paragraphs = proseParagraphs(perParagraph);
  let total = textBytes(paragraphs);
  const more = words(13);
  for (let i = 0; ; i = (i + 1) % PARAGRAPHS) {
    const word = ` ${more(1)}`;
    if (total + Buffer.byteLength(word) > limit) break;
    paragraphs[i][1] += word;
    total += Buffer.byteLength(word);
  }
  if (over) paragraphs[PARAGRAPHS - 1][1] += ' overflowing';
  return { bytes: await makeDocx(paragraphs.map(([n, w]) => para(n, w)).join('')), textBytes: textBytes(paragraphs) };
}

function makeBenchHtml() {
  const next = words(11);
  const parts = ['<!doctype html><html><head><style>p { margin: 0 } .x { color: red }</style></head><body>'];
  let size = parts[0].length;
  for (let i = 0; size < REPORT_FORMAT_MAX_BYTES - 200; i++) {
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

  const DOCX_TYPE = 'application/vnd.openxmlformats-officedocument.wordprocessingml.document';
  const docx = await makeProseDocx(REPORT_FORMAT_TEXT_MAX_BYTES, false);
  const overDocx = await makeProseDocx(REPORT_FORMAT_TEXT_MAX_BYTES, true);
  const html = makeBenchHtml();
  // "<w:t " repeated in a body that unpacks to just under the body limit.
  const crafted = '<w:t ';
  const bodyRoom = DOCX_BODY_MAX_BYTES - Buffer.byteLength(documentXml(para('Crafted'))) - 1024;
  const craftedDocx = await makeDocx(para('Crafted') + crafted.repeat(Math.floor(bodyRoom / crafted.length)));
  const craftedHtml = Buffer.from(`<p>Crafted</p>${'<a '.repeat(Math.floor(REPORT_FORMAT_MAX_BYTES / 3) - 10)}`);
  const overFile = Buffer.alloc(REPORT_FORMAT_MAX_BYTES + 1, 'a');
  const tooMuchText = UPLOAD_MESSAGES.textTooLong(overDocx.textBytes);
  // name, media type, bytes, and the refusal expected ('' for an accepted template)
  const cases = [
    ['bench.docx', DOCX_TYPE, docx.bytes, ''],
    ['bench.html', 'text/html', html, ''],
    ['crafted.docx', DOCX_TYPE, craftedDocx, ''],
    ['crafted.html', 'text/html', craftedHtml, ''],
    ['over-text-limit.docx', DOCX_TYPE, overDocx.bytes, tooMuchText],
    ['over-file-limit.txt', 'text/plain', overFile, UPLOAD_MESSAGES.tooLarge],
  ];
  for (const [name, type, bytes, refusal] of cases) {
    const times = await page.evaluate(async ([b64, n, t, runs, expected]) => {
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const file = new File([bytes], n, { type: t });
      await window.__benchRead(file); // warm-up
      const out = [];
      for (let i = 0; i < runs; i++) {
        const t0 = performance.now();
        const r = await window.__benchRead(file);
        out.push(performance.now() - t0);
        if (expected) {
          if (r.ok || r.message !== expected) throw new Error(`expected the refusal "${expected}", got ${r.ok ? 'an upload' : `"${r.message}"`}`);
          window.__lastBytes = 0;
        } else {
          if (!r.ok) throw new Error(r.message);
          window.__lastBytes = new TextEncoder().encode(r.upload.formatTemplateText).length;
        }
      }
      return out;
    }, [Buffer.from(bytes).toString('base64'), name, type, RUNS, refusal]);
    const got = await page.evaluate(() => window.__lastBytes);
    const outcome = refusal ? `refused ("${refusal.slice(0, 40)}…")` : `${got} bytes of text`;
    console.log(`${name}: ${(bytes.length / 1000).toFixed(0)} KB → ${outcome}; ${stats(times)} (goal: median under 300 ms)`);
  }
} finally {
  await browser.close();
  await server.close();
}
