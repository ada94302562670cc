// The PDF writer with jsPDF as the page bundles it, read back with poppler.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeReportPdf } from '../../src/features/reports/report-pdf.js';
import { fitsHelvetica, layoutReportPdf, TEXT_WIDTH, wrapLine } from '../../src/features/reports/report-pdf-layout.js';
import { fontFileBase64, pdfLines, pdfPageCount, pdfText } from '../support/pdf-check.mjs';

const fonts = () => ({
  regular: fontFileBase64('/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf'),
  bold: fontFileBase64('/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf'),
  fallback: fontFileBase64('/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf'),
});
const lines200 = Array.from({ length: 200 }, (_, i) => `Line ${i + 1}`).join('\n');
const byChar = (s) => s.length * 6;

test('layout: 54 lines on the first page with a patient line, 55 without, then 59 a page', () => {
  const withPatient = layoutReportPdf({ title: 'T', patient: 'Jane Doe', dateTime: 'd', text: lines200, measure: byChar });
  const body = (page) => page.filter((i) => i.kind === 'body');
  assert.deepEqual(withPatient.map((p) => body(p).length), [54, 59, 59, 28]);
  assert.deepEqual([body(withPatient[0])[0].y, body(withPatient[0])[53].y], [102, 791]);
  assert.deepEqual([body(withPatient[1])[0].y, body(withPatient[1])[58].y], [40, 794]);
  assert.deepEqual(withPatient[0].slice(0, 3).map((i) => [i.kind, i.text, i.y]), [['title', 'T', 50], ['meta', 'Patient: Jane Doe', 70], ['meta', 'Generated: d', 84]]);
  const without = layoutReportPdf({ title: '  ', patient: '', dateTime: 'd', text: lines200, measure: byChar });
  assert.deepEqual([without[0][0].text, body(without[0]).length, body(without[0])[0].y, body(without[0])[54].y], ['Report', 55, 88, 790]);
});

test('wrapping at word boundaries; over-long words cut; scripts without spaces break anywhere', () => {
  assert.deepEqual(wrapLine('aaa bbb ccc', 42, byChar), ['aaa bbb', 'ccc']);
  assert.deepEqual(wrapLine('  indented', 600, byChar), ['  indented']);
  assert.deepEqual(wrapLine('abcdefghij', 24, byChar), ['abcd', 'efgh', 'ij']);
  assert.deepEqual(wrapLine('头痛三天伴有恶心', 24, byChar), ['头痛三天', '伴有恶心']);
  assert.deepEqual(wrapLine('', 24, byChar), ['']);
  assert.ok(wrapLine('word '.repeat(400), TEXT_WIDTH, byChar).every((l) => byChar(l) <= TEXT_WIDTH));
});

test('Helvetica is kept only when every character fits it', () => {
  const cases = [['Café – “ok” €5 • ñ\n\tx', true], ['Жизнь', false], ['α', false], ['头', false], ['emoji 🙂', false]];
  for (const [s, want] of cases) assert.equal(fitsHelvetica(s), want, s);
});

test('a 200-line report: A4, 4 pages, lines at the stated baselines, text equal', () => {
  const bytes = writeReportPdf({ title: 'Progress Note', patient: 'Jane Doe', dateTime: '3/9/2025, 10:00:00 AM', text: lines200, fonts });
  assert.equal(pdfPageCount(bytes), 4);
  const pages = pdfLines(bytes);
  assert.deepEqual(pages.map((p) => p.length), [57, 59, 59, 28]);
  assert.deepEqual(pages[0].slice(0, 4).map((l) => l.text), ['Progress Note', 'Patient: Jane Doe', 'Generated: 3/9/2025, 10:00:00 AM', 'Line 1']);
  assert.equal(pages[0][56].text, 'Line 54');
  assert.equal(pages[1][0].text, 'Line 55');
  // Baselines sit 13 points apart; the box bottoms follow them at a fixed offset.
  const step = pages[1][1].yMax - pages[1][0].yMax;
  assert.ok(Math.abs(step - 13) < 0.01, String(step));
  for (const p of pages) for (const l of p) assert.ok(Math.abs(l.x - 40) < 1, `${l.text} at ${l.x}`);
  const text = pdfText(bytes);
  assert.ok(text.includes('Line 200'));
});

test('Cyrillic and Chinese come back equal from an embedded Unicode font', () => {
  const report = 'ЖАЛОБЫ\nГоловная боль три дня, тошнота.\n主诉：头痛三天，伴有恶心。\nΕξέταση: φυσιολογική.';
  const bytes = writeReportPdf({ title: 'Отчёт 报告', patient: 'Иван Петров', dateTime: '09.03.2025', text: report, fonts });
  const lines = pdfLines(bytes)[0].map((l) => l.text.replace(/\s+/g, ' '));
  assert.deepEqual(lines, ['Отчёт 报告', 'Patient: Иван Петров', 'Generated: 09.03.2025', 'ЖАЛОБЫ', 'Головная боль три дня, тошнота.', '主诉：头痛三天，伴有恶心。', 'Εξέταση: φυσιολογική.']);
});
