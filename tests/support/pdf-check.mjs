// Reads PDFs back with poppler: page count, text in layout, and where each line's baseline is.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pollUntil } from './process-output.mjs';

function withFile(bytes, fn) {
  const dir = mkdtempSync(join(tmpdir(), 'orvane-pdf-'));
  try {
    const file = join(dir, 'r.pdf');
    writeFileSync(file, Buffer.from(bytes));
    return fn(file);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

export const pdfPageCount = (bytes) => withFile(bytes, (f) => Number(/Pages:\s+(\d+)/.exec(execFileSync('pdfinfo', [f], { encoding: 'utf8' }))[1]));

export const pdfText = (bytes) => withFile(bytes, (f) => execFileSync('pdftotext', ['-layout', f, '-'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }));

/** Per page, the lines' texts and baselines (points from the top), from pdftotext's bounding boxes. */
export function pdfLines(bytes) {
  const html = withFile(bytes, (f) => execFileSync('pdftotext', ['-bbox-layout', f, '-'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }));
  return html.split('<page ').slice(1).map((page) => [...page.matchAll(/<line xMin="([\d.]+)" yMin="([\d.]+)" xMax="[\d.]+" yMax="([\d.]+)">([\s\S]*?)<\/line>/g)]
    .map((m) => ({
      x: Number(m[1]),
      yMax: Number(m[3]),
      text: [...m[4].matchAll(/>([^<]*)<\/word>/g)].map((w) => w[1]).join(' '),
    })));
}

// Waits, with a time limit, until the web engine has finished writing the PDF at `file` (its
// end marker is there); the caller's assertions then say what is wrong if it never did.
export const waitForWrittenPdf = (file) =>
  pollUntil(() => existsSync(file) && readFileSync(file).subarray(-6).toString().includes('EOF'));

export const fontFileBase64 = (path) => readFileSync(path).toString('base64');

/**
 * Where two PDFs' text layouts differ: per page, a line's text (after `normalize`) or its place
 * (start and baseline, more than `tolerance` points apart). Empty when they agree.
 */
export function layoutDifferences(got, want, { normalize = (t) => t, tolerance = 1.5 } = {}) {
  const a = pdfLines(got);
  const b = pdfLines(want);
  const out = [];
  if (a.length !== b.length) out.push(`${a.length} pages, not ${b.length}`);
  for (const [i, page] of b.entries()) {
    const other = a[i] || [];
    if (other.length !== page.length) out.push(`page ${i + 1}: ${other.length} lines, not ${page.length}`);
    for (const [j, line] of page.entries()) {
      const at = other[j];
      if (!at) break;
      if (normalize(at.text) !== normalize(line.text)) out.push(`page ${i + 1} line ${j + 1}: "${at.text}", not "${line.text}"`);
      else if (Math.abs(at.x - line.x) > tolerance || Math.abs(at.yMax - line.yMax) > tolerance) {
        out.push(`page ${i + 1} line ${j + 1} "${line.text}": at ${at.x},${at.yMax}, not ${line.x},${line.yMax}`);
      }
    }
  }
  return out;
}
