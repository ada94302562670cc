// Where every line of a PDF report goes: A4 portrait in points, one left-aligned column, the
// vertical positions being baselines. Pure: the writer's font metrics come in as `measure`.

export const PAGE_WIDTH = 595.28;
export const PAGE_HEIGHT = 841.89;
export const MARGIN = 40;
export const TEXT_WIDTH = PAGE_WIDTH - 2 * MARGIN;
export const TITLE_SIZE = 14;
export const BODY_SIZE = 11;
// The footer of pages after the first sits in the bottom margin, below the lowest body baseline
// (801.89) and its descenders.
export const FOOTER_SIZE = 8;
export const FOOTER_Y = PAGE_HEIGHT - 20;
const TITLE_Y = 50;
const LINE_STEP = 13;
const FOOTER_SEPARATOR = ' · ';
const ELLIPSIS = '…';
// Room kept between the footer's names and its page number.
const FOOTER_GAP = 12;

// Windows-1252, the character set of the PDF's built-in Helvetica.
const CP1252_EXTRA = '€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ';

/** Whether Helvetica can draw every character of the text. */
export function fitsHelvetica(text) {
  const s = String(text ?? '');
  for (let i = 0; i < s.length; i += 1) {
    const c = s.charCodeAt(i);
    if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff) || c === 0x09 || c === 0x0a || c === 0x0d) continue;
    if (CP1252_EXTRA.includes(s[i])) continue;
    return false;
  }
  return true;
}

// Scripts written without spaces may break between any two characters.
const CJK = '\u2e80-\u2fff\u3000-\u30ff\u3100-\u31ff\u3200-\u9fff\uac00-\ud7af\uf900-\ufaff\uff00-\uffef';
const TOKENS = new RegExp(`\\s+|[${CJK}]|[^\\s${CJK}]+`, 'g');

/** A character of a script written without spaces (such characters are about twice as wide). */
export const WIDE_CHARACTER = new RegExp(`[${CJK}]`);

const pageLabel = (n, count) => `Page ${n} of ${count}`;
// Every character the footer adds to the report's own texts.
const FOOTER_CHARACTERS = `${pageLabel(1234567890, 0)}${FOOTER_SEPARATOR}${ELLIPSIS}`;

/** Every text a report's PDF shows, as one string, for the font decision (the footer's included). */
export const allPdfText = ({ title, patient, dateTime, text }) => [title, patient, dateTime, text, FOOTER_CHARACTERS]
  .map((v) => String(v ?? '')).join('\n');

/** Whether writing this report needs the Unicode fonts (some character lies outside Helvetica's set). */
export const reportPdfNeedsUnicodeFonts = (report) => !fitsHelvetica(allPdfText(report));

/**
 * Wraps one line at word boundaries to maxWidth; a word wider than a whole line is cut between
 * characters. Spaces at a break are dropped. Empty lines stay one empty line.
 */
export function wrapLine(line, maxWidth, measure) {
  const s = String(line ?? '').replace(/\s+$/, '');
  if (!s || measure(s) <= maxWidth) return [s];
  const out = [];
  let cur = '';
  let curW = 0;
  let gap = '';
  const spaceW = measure(' ');
  const pushChars = (word) => {
    for (const ch of word) {
      const w = measure(ch);
      if (cur && curW + w > maxWidth) { out.push(cur); cur = ''; curW = 0; }
      cur += ch;
      curW += w;
    }
  };
  for (const tok of s.match(TOKENS) || []) {
    if (/^\s/.test(tok)) { gap = cur || out.length === 0 ? tok : ''; continue; }
    const w = measure(tok);
    const gapW = gap ? (gap === ' ' ? spaceW : measure(gap)) : 0;
    if (curW + gapW + w <= maxWidth) {
      cur += gap + tok;
      curW += gapW + w;
    } else if (w <= maxWidth) {
      if (cur) out.push(cur);
      cur = tok;
      curW = w;
    } else {
      if (cur && curW + gapW < maxWidth) { cur += gap; curW += gapW; }
      pushChars(tok);
    }
    gap = '';
  }
  if (cur || !out.length) out.push(cur);
  return out;
}

const oneLine = (s) => String(s ?? '').replace(/\s+/g, ' ').trim();
const reportTitle = (title) => String(title ?? '').trim() || 'Report';

// User-perceived characters, so a cut never splits an accent from its letter or an emoji. The
// segmenter is made at the first cut: making one loads the engine's break rules, which the page's
// start would otherwise wait for.
let segmenter;
function characters(s) {
  if (segmenter === undefined) {
    segmenter = typeof Intl !== 'undefined' && Intl.Segmenter ? new Intl.Segmenter(undefined, { granularity: 'grapheme' }) : null;
  }
  return segmenter ? Array.from(segmenter.segment(s), (g) => g.segment) : Array.from(s);
}

/** The text cut at its end, with an ellipsis, to the longest start that fits `room`. */
function fitWithEllipsis(text, room, width) {
  const s = String(text ?? '');
  if (width(s) <= room) return s;
  const chars = characters(s);
  let lo = 0;
  let hi = chars.length - 1;
  // The longest start whose cut fits; widths grow with the length, so a binary search finds it.
  while (lo < hi) {
    const mid = Math.ceil((lo + hi) / 2);
    if (width(chars.slice(0, mid).join('').trimEnd() + ELLIPSIS) <= room) lo = mid;
    else hi = mid - 1;
  }
  const cut = chars.slice(0, lo).join('').trimEnd();
  return cut || width(ELLIPSIS) <= room ? cut + ELLIPSIS : '';
}

/**
 * The footer's "<patient> · <title>" within `room`: both whole when they fit; otherwise the
 * longer one is cut (with an ellipsis), and when both are long each keeps half, so a page still
 * shows whose report it is and which one. Without a patient, the title alone.
 */
export function footerNames(patient, title, room, width) {
  const name = oneLine(patient);
  const what = oneLine(reportTitle(title));
  if (!name) return fitWithEllipsis(what, room, width);
  const whole = `${name}${FOOTER_SEPARATOR}${what}`;
  if (width(whole) <= room) return whole;
  const share = room - width(FOOTER_SEPARATOR);
  const half = share / 2;
  let nameRoom = half;
  if (width(name) <= half) nameRoom = width(name);
  else if (width(what) <= half) nameRoom = share - width(what);
  const shownName = fitWithEllipsis(name, nameRoom, width);
  return `${shownName}${FOOTER_SEPARATOR}${fitWithEllipsis(what, share - width(shownName), width)}`;
}

/**
 * The footer items of every page after the first: the patient's name and the report title at the
 * left margin and "Page n of m" ending at the right margin, FOOTER_SIZE points high. A one-page
 * report has none.
 */
function footers(pages, { title, patient, measure }) {
  const count = pages.length;
  if (count < 2) return pages.map(() => []);
  const width = (s) => (measure(s) * FOOTER_SIZE) / BODY_SIZE;
  // The widest page number decides the room, so every page shows the same names.
  const room = TEXT_WIDTH - FOOTER_GAP - Math.max(...pages.map((_, i) => width(pageLabel(i + 1, count))));
  const names = footerNames(patient, title, room, width);
  return pages.map((_, i) => {
    if (i === 0) return [];
    const label = pageLabel(i + 1, count);
    const right = PAGE_WIDTH - MARGIN;
    return [
      ...(names ? [{ kind: 'footer', text: names, x: MARGIN, y: FOOTER_Y, size: FOOTER_SIZE, align: 'left' }] : []),
      { kind: 'footer', text: label, x: right - width(label), y: FOOTER_Y, size: FOOTER_SIZE, align: 'right' },
    ];
  });
}

/**
 * The pages of a report: [[{ kind: 'title'|'meta'|'body'|'footer', text, x, y, size }]], in that
 * order on each page; `size` is the font size in points. measure(text) gives a body line's width
 * in points (at BODY_SIZE; the footer's are scaled from it). Pages after the first end with their
 * footer items, which also carry `align` ('left', or 'right' for the page number, whose x is
 * where it starts so that it ends at the right margin); the body is laid out as if there were none.
 */
export function layoutReportPdf({ title, patient, dateTime, text, measure }) {
  const first = [];
  const pages = [first];
  let page = first;
  first.push({ kind: 'title', text: reportTitle(title), x: MARGIN, y: TITLE_Y, size: TITLE_SIZE });
  let y = TITLE_Y + 20;
  const name = String(patient ?? '').trim();
  if (name) {
    first.push({ kind: 'meta', text: `Patient: ${name}`, x: MARGIN, y, size: BODY_SIZE });
    y += 14;
  }
  first.push({ kind: 'meta', text: `Generated: ${dateTime ?? ''}`, x: MARGIN, y, size: BODY_SIZE });
  y += 18;
  const limit = PAGE_HEIGHT - MARGIN;
  for (const raw of String(text ?? '').split('\n')) {
    for (const line of wrapLine(raw.replace(/\r$/, ''), TEXT_WIDTH, measure)) {
      if (y > limit) {
        page = [];
        pages.push(page);
        y = MARGIN;
      }
      page.push({ kind: 'body', text: line, x: MARGIN, y, size: BODY_SIZE });
      y += LINE_STEP;
    }
  }
  footers(pages, { title, patient, measure }).forEach((items, i) => pages[i].push(...items));
  return pages;
}
