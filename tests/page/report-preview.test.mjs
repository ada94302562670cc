// The report document preview's look in both themes: the markup the viewer shows, styled by the
// page's own style sheet. Screenshots go to $ORVANE_SCREENSHOT_DIR when set.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchPage } from './support/harness.mjs';
import { plainTextToReportDocumentHtml } from '../../src/features/reports/report-document.js';

const REPORT = [
  'SUBJECTIVE', 'Chief Complaint: headache for three days', 'History of Present Illness',
  'Patient denies chest pain. <img src=x onerror="window.__pwned=1"> Pain is worse in the mornings & evenings.',
  '', 'OBJECTIVE', 'BP: 120/80', 'Blood pressure: 120/80', '- Neurological exam normal', '- No neck stiffness',
  '', 'Plan of care', 'ASSESSMENT AND PLAN', '1. Tension-type headache.', 'Жалобы: головная боль', '主诉：头痛三天',
].join('\n');

let ui;
before(async () => { ui = await launchPage({ config: {} }); });
after(async () => { await ui?.close(); });

async function showPreview(theme) {
  return ui.page.evaluate(([markup, t]) => {
    document.body.dataset.theme = t;
    document.getElementById('previewProbe')?.remove();
    const wrap = document.createElement('div');
    wrap.id = 'previewProbe';
    wrap.className = 'report-doc-surround';
    wrap.style.cssText = 'position:fixed;inset:0;z-index:9999';
    const sheet = document.createElement('div');
    sheet.className = 'report-doc-sheet';
    sheet.innerHTML = markup;
    wrap.appendChild(sheet);
    document.body.appendChild(wrap);
    const css = (sel, prop) => getComputedStyle(sheet.querySelector(sel) || sheet)[prop];
    return {
      surround: getComputedStyle(wrap).backgroundColor,
      sheet: getComputedStyle(sheet).backgroundColor,
      sheetColor: getComputedStyle(sheet).color,
      sheetFont: getComputedStyle(sheet).fontFamily,
      maxWidth: getComputedStyle(sheet).maxWidth,
      padding: getComputedStyle(sheet).padding,
      headingTransform: css('.report-doc-heading', 'textTransform'),
      headingSize: css('.report-doc-heading', 'fontSize'),
      headingColor: css('.report-doc-heading', 'color'),
      firstHeadingTop: css('.report-doc-heading', 'marginTop'),
      subheadingSize: css('.report-doc-subheading', 'fontSize'),
      labelWeight: css('.report-doc-label', 'fontWeight'),
      listIndent: css('.report-doc-list', 'paddingLeft'),
      kinds: [...sheet.children].map((c) => c.className),
      pwned: window.__pwned,
    };
  }, [plainTextToReportDocumentHtml(REPORT), theme]);
}

test('the sheet stays white with dark text in both themes; only the surround follows the theme', async () => {
  const seen = {};
  for (const theme of ['light', 'dark']) {
    const v = await showPreview(theme);
    seen[theme] = v.surround;
    assert.deepEqual([v.sheet, v.sheetColor, v.maxWidth, v.padding], ['rgb(255, 255, 255)', 'rgb(26, 26, 26)', '720px', '40px 48px'], theme);
    assert.match(v.sheetFont, /^Georgia/);
    assert.deepEqual([v.headingTransform, v.headingSize, v.headingColor, v.firstHeadingTop, v.subheadingSize, v.labelWeight, v.listIndent],
      ['uppercase', '11px', 'rgb(85, 85, 85)', '0px', '15px', '700', '17.5px'], theme);
    assert.equal(v.pwned, undefined);
    assert.deepEqual(v.kinds.slice(0, 6), ['report-doc-heading', 'report-doc-field', 'report-doc-heading', 'report-doc-paragraph', 'report-doc-spacer', 'report-doc-heading']);
    const dir = process.env.ORVANE_SCREENSHOT_DIR;
    if (dir) writeFileSync(join(dir, `report-preview-${theme}.png`), await ui.page.screenshot());
  }
  assert.notEqual(seen.light, seen.dark);
});
