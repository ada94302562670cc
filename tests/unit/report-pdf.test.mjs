// The PDF writer with jsPDF as the page bundles it, read back with poppler.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeReportPdf } from '../../src/features/reports/report-pdf.js';
import {
  FOOTER_SIZE, FOOTER_Y, MARGIN, PAGE_HEIGHT, PAGE_WIDTH, fitsHelvetica, layoutReportPdf, reportPdfNeedsUnicodeFonts, TEXT_WIDTH, wrapLine,
} from '../../src/features/reports/report-pdf-layout.js';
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

// Below the lowest body baseline (page height minus the margin) and its descenders.
const BODY_LIMIT = PAGE_HEIGHT - MARGIN;
const isFooterLine = (l) => l.yMax > BODY_LIMIT + 4;
const footerOf = (page) => page.filter(isFooterLine).map((l) => l.text);
const bodyOf = (page) => page.filter((l) => !isFooterLine(l));

test('a 200-line report: A4, 4 pages, lines at the stated baselines, text equal', () => {
  const bytes = writeReportPdf({ title: 'Progress Note', patient: 'Jane Doe', dateTime: '3/9/2025, 10:00:00 AM', text: lines200, fonts });
  assert.equal(pdfPageCount(bytes), 4);
  const pages = pdfLines(bytes).map(bodyOf);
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

test('a 200-line report read back page by page: the footer on every page after the first, the body where it was', () => {
  const bytes = writeReportPdf({ title: 'Progress Note', patient: 'Jane Doe', dateTime: '3/9/2025, 10:00:00 AM', text: lines200, fonts });
  const pages = pdfLines(bytes);
  assert.equal(pages.length, 4);
  assert.deepEqual(pages.map(footerOf), [
    [],
    ['Jane Doe · Progress Note', 'Page 2 of 4'],
    ['Jane Doe · Progress Note', 'Page 3 of 4'],
    ['Jane Doe · Progress Note', 'Page 4 of 4'],
  ]);
  // The body as the report had it before any footer: the same lines on the same pages, at the
  // same baselines (54 body lines from 102 on the first page, then 59 a page from 40, 13 apart).
  const lineNo = [0, 54, 113, 172];
  const want = pages.map((_, n) => {
    const header = n === 0 ? [['Progress Note', 50], ['Patient: Jane Doe', 70], ['Generated: 3/9/2025, 10:00:00 AM', 84]] : [];
    const top = n === 0 ? 102 : 40;
    const count = [54, 59, 59, 28][n];
    return [...header, ...Array.from({ length: count }, (_, i) => [`Line ${lineNo[n] + i + 1}`, top + 13 * i])];
  });
  const body = pages.map((p) => bodyOf(p).map((l) => l.text));
  assert.deepEqual(body, want.map((p) => p.map(([t]) => t)));
  // A line's box bottom lies a fixed distance below its baseline for one font size.
  const below = (p, n) => bodyOf(p).map((l, i) => l.yMax - want[n][i][1]).filter((_, i) => n > 0 || i > 0);
  const offsets = pages.flatMap(below);
  assert.ok(Math.max(...offsets) - Math.min(...offsets) < 0.01, `${Math.min(...offsets)}..${Math.max(...offsets)}`);
  // The footer sits in the bottom margin, below every body line and on the page.
  for (const p of pages.slice(1)) {
    const lowestBody = Math.max(...bodyOf(p).map((l) => l.yMax));
    for (const l of p.filter(isFooterLine)) assert.ok(l.yMax > lowestBody + 10 && l.yMax < PAGE_HEIGHT - 10, `${l.text} at ${l.yMax}`);
  }
});

test('the footer in the fonts the report needs, with a cut name read back whole up to its ellipsis', () => {
  const twoPages = Array.from({ length: 80 }, (_, i) => `Line ${i + 1}`).join('\n');
  const cases = [
    ['Иван Петров', 'Отчёт 报告', ['Иван Петров · Отчёт 报告', 'Page 2 of 2']],
    ['', 'SOAP note', ['SOAP note', 'Page 2 of 2']],
    [`Jane ${'Longname-'.repeat(30)}Doe`, 'SOAP note', null],
  ];
  for (const [patient, title, want] of cases) {
    const bytes = writeReportPdf({ title, patient, dateTime: 'd', text: twoPages, fonts });
    const pages = pdfLines(bytes);
    assert.deepEqual(footerOf(pages[0]), [], patient);
    const got = footerOf(pages[1]).map((t) => t.replace(/\s+/g, ' '));
    if (want) {
      assert.deepEqual(got, want, patient);
    } else {
      assert.equal(got.length, 2, got.join(' | '));
      const [shown, rest] = got[0].split('… · ');
      assert.ok(shown.length > 40 && patient.startsWith(shown) && rest === 'SOAP note', got[0]);
      assert.equal(got[1], 'Page 2 of 2');
    }
  }
});

test('the footer of the layout: which pages, what it says, where it goes', () => {
  const footers = (patient, title, text = lines200) => layoutReportPdf({ title, patient, dateTime: 'd', text, measure: byChar })
    .map((page) => page.filter((i) => i.kind === 'footer').map((i) => i.text));
  const page2 = (patient, title) => footers(patient, title)[1];
  // byChar: 6 points a character at 11 points, so 48/11 at the footer's 8 points.
  const cases = [
    ['one page: no footer', footers('Jane Doe', 'Note', 'one\ntwo'), [[]]],
    ['every page after the first', footers('Jane Doe', 'Progress Note'), [[], ...[2, 3, 4].map((n) => ['Jane Doe · Progress Note', `Page ${n} of 4`])]],
    ['no patient: the title alone', page2('  ', 'Progress Note'), ['Progress Note', 'Page 2 of 4']],
    ['no title: "Report"', page2('Jane Doe', ' '), ['Jane Doe · Report', 'Page 2 of 4']],
    ['blanks and line breaks in the name are one space', page2(' Jane \n\t Doe ', 'Note'), ['Jane Doe · Note', 'Page 2 of 4']],
    ['a long name is cut, the title kept', page2('P'.repeat(200), 'Progress Note'), [`${'P'.repeat(87)}… · Progress Note`, 'Page 2 of 4']],
    ['a long title is cut, the name kept', page2('Jane Doe', 'T'.repeat(200)), [`Jane Doe · ${'T'.repeat(92)}…`, 'Page 2 of 4']],
    ['both long: each keeps about half', page2('P'.repeat(200), 'T'.repeat(200)), [`${'P'.repeat(49)}… · ${'T'.repeat(50)}…`, 'Page 2 of 4']],
    ['a cut never splits a character', page2(`${'P'.repeat(86)}é🙂x`, 'Progress Note')[0].replace(' · Progress Note', '').slice(-4), 'PPé…'],
    ['no blank before the ellipsis', page2(`${'P'.repeat(86)} xyz`, 'Progress Note')[0].replace(' · Progress Note', '').slice(-3), 'PP…'],
  ];
  for (const [name, got, want] of cases) assert.deepEqual(got, want, name);

  const pages = layoutReportPdf({ title: 'Progress Note', patient: 'Jane Doe', dateTime: 'd', text: lines200, measure: byChar });
  const width = (s) => (byChar(s) * FOOTER_SIZE) / 11;
  for (const page of pages.slice(1)) {
    const [left, right] = page.slice(-2);
    assert.deepEqual([left.kind, left.x, left.y, left.size, left.align], ['footer', MARGIN, FOOTER_Y, FOOTER_SIZE, 'left']);
    assert.deepEqual([right.kind, right.y, right.size, right.align], ['footer', FOOTER_Y, FOOTER_SIZE, 'right']);
    assert.ok(Math.abs(right.x + width(right.text) - (PAGE_WIDTH - MARGIN)) < 1e-9, 'the page number ends at the right margin');
    assert.ok(FOOTER_Y > Math.max(...page.filter((i) => i.kind === 'body').map((i) => i.y)) + 13);
  }
  // Cut names still leave room before the page number.
  const long = layoutReportPdf({ title: 'T'.repeat(300), patient: 'P'.repeat(300), dateTime: 'd', text: lines200, measure: byChar })[1].slice(-2);
  assert.ok(MARGIN + width(long[0].text) < long[1].x, `${width(long[0].text)} then ${long[1].x}`);
  // Each item says its font size.
  assert.deepEqual([...new Set(pages.flat().map((i) => `${i.kind} ${i.size}`))], ['title 14', 'meta 11', 'body 11', `footer ${FOOTER_SIZE}`]);
});

test('the Unicode fonts are chosen for every text a page shows, the footer\'s included', () => {
  const cases = [
    [{ title: 'SOAP', patient: 'Jane Doe', dateTime: 'd', text: 'x' }, false],
    [{ title: 'SOAP', patient: `Jane ${'Q'.repeat(400)}`, dateTime: 'd', text: 'x' }, false],
    [{ title: 'SOAP', patient: 'Иван', dateTime: 'd', text: 'x' }, true],
    [{ title: '报告', patient: 'Jane', dateTime: 'd', text: 'x' }, true],
  ];
  for (const [report, want] of cases) assert.equal(reportPdfNeedsUnicodeFonts(report), want, JSON.stringify(report).slice(0, 60));
});

test('Cyrillic and Chinese come back equal from an embedded Unicode font', () => {
  const report = 'ЖАЛОБЫ\nГоловная боль три дня, тошнота.\n主诉：头痛三天，伴有恶心。\nΕξέταση: φυσιολογική.';
  const bytes = writeReportPdf({ title: 'Отчёт 报告', patient: 'Иван Петров', dateTime: '09.03.2025', text: report, fonts });
  const lines = pdfLines(bytes)[0].map((l) => l.text.replace(/\s+/g, ' '));
  assert.deepEqual(lines, ['Отчёт 报告', 'Patient: Иван Петров', 'Generated: 09.03.2025', 'ЖАЛОБЫ', 'Головная боль три дня, тошнота.', '主诉：头痛三天，伴有恶心。', 'Εξέταση: φυσιολογική.']);
});
