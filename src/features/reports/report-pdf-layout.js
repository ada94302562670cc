// Where every line of a PDF report goes: A4 portrait in points, one left-aligned column, the
// vertical positions being baselines. Pure: the writer's font metrics come in as `measure`.

export const PAGE_WIDTH = 595.28;
export const PAGE_HEIGHT = 841.89;
export const MARGIN = 40;
export const TEXT_WIDTH = PAGE_WIDTH - 2 * MARGIN;
export const TITLE_SIZE = 14;
export const BODY_SIZE = 11;
const TITLE_Y = 50;
const LINE_STEP = 13;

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

/** Every text a report's PDF shows, as one string, for the font decision. */
export const allPdfText = ({ title, patient, dateTime, text }) => [title, patient, dateTime, text].map((v) => String(v ?? '')).join('\n');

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

/**
 * The pages of a report: [[{ kind: 'title'|'meta'|'body', text, x, y }]]. measure(text) gives a
 * body line's width in points.
 */
export function layoutReportPdf({ title, patient, dateTime, text, measure }) {
  const first = [];
  const pages = [first];
  let page = first;
  first.push({ kind: 'title', text: String(title ?? '').trim() || 'Report', x: MARGIN, y: TITLE_Y });
  let y = TITLE_Y + 20;
  const name = String(patient ?? '').trim();
  if (name) {
    first.push({ kind: 'meta', text: `Patient: ${name}`, x: MARGIN, y });
    y += 14;
  }
  first.push({ kind: 'meta', text: `Generated: ${dateTime ?? ''}`, x: MARGIN, y });
  y += 18;
  const limit = PAGE_HEIGHT - MARGIN;
  for (const raw of String(text ?? '').split('\n')) {
    for (const line of wrapLine(raw.replace(/\r$/, ''), TEXT_WIDTH, measure)) {
      if (y > limit) {
        page = [];
        pages.push(page);
        y = MARGIN;
      }
      page.push({ kind: 'body', text: line, x: MARGIN, y });
      y += LINE_STEP;
    }
  }
  return pages;
}
