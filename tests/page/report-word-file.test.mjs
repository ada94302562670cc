// The Word-readable report file as Chromium reads it: the report as before, nothing of the footer;
// and the markup only Word reads: a print-layout footer on the pages after the first, outside
// the body text.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';
import { CHROMIUM_ARGS } from './support/harness.mjs';
import { buildGeneratedReportHtml } from '../../src/features/reports/report-document.js';

const LINES = Array.from({ length: 200 }, (_, i) => `Line ${i + 1}`);
let browser;
let page;
before(async () => {
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
  page = await browser.newPage({ viewport: { width: 1000, height: 800 } });
});
after(async () => { await browser?.close(); });

// What the browser shows, and what the comments that only Word reads hold, parsed as markup.
async function open(html) {
  await page.setContent(html, { waitUntil: 'load' });
  return page.evaluate(() => {
    const comments = [];
    const walk = document.createTreeWalker(document, NodeFilter.SHOW_COMMENT);
    while (walk.nextNode()) comments.push(walk.currentNode);
    const wordOnly = comments.filter((c) => c.data.startsWith('[if gte mso 9]>'));
    const inBody = wordOnly.filter((c) => document.body.contains(c));
    const holder = document.createElement('div');
    holder.innerHTML = inBody.map((c) => c.data.replace(/^\[if gte mso 9\]>/, '').replace(/<!\[endif\]$/, '')).join('');
    const footer = (id) => {
      const el = holder.querySelector(`#${id}`);
      if (!el) return null;
      const fields = [...el.querySelectorAll('span[style*="mso-field-code"]')];
      for (const f of fields) f.replaceWith(`{${/mso-field-code:\s*"\s*([A-Z]+)/.exec(f.getAttribute('style'))?.[1]}}`);
      for (const t of el.querySelectorAll('span[style*="mso-tab-count"]')) t.replaceWith('{TAB}');
      return { style: el.getAttribute('style'), text: el.textContent.replace(/\s*\n\s*/g, '').trim(), tableMargin: el.closest('table')?.style.marginLeft || '' };
    };
    const pageDiv = [...document.body.querySelectorAll('div')].find((d) => getComputedStyle(d).page && getComputedStyle(d).page !== 'auto');
    return {
      shown: document.body.innerText,
      scrolls: document.documentElement.scrollWidth > document.documentElement.clientWidth,
      head: wordOnly.filter((c) => !document.body.contains(c)).map((c) => c.data).join(''),
      styles: [...document.querySelectorAll('style')].map((s) => s.textContent).join('\n'),
      bodyInPagedSection: !!pageDiv && pageDiv.contains(document.querySelector('h1')) && pageDiv.contains(inBody[0] || null),
      pages: footer('fpages'),
      first: footer('ffirst'),
      // The report's text block as Word takes it (the footer must not be in it).
      textBlock: [...document.body.querySelectorAll('div')].filter((d) => !d.querySelector('div') && /Line 1/.test(d.textContent)).map((d) => d.textContent).join('|'),
    };
  });
}

test('the Word file reads in a browser as the report alone; Word gets the footer for pages after the first', async () => {
  const cases = [
    ['Progress Note', 'Jane Doe', 'Jane Doe · Progress Note'],
    ['', '', 'Report'],
    ['SOAP note', 'Ann --> "<b>" & \'x\'', 'Ann --> "<b>" & \'x\' · SOAP note'],
    ['Отчёт 报告', 'Иван Петров', 'Иван Петров · Отчёт 报告'],
  ];
  for (const [title, patient, names] of cases) {
    const v = await open(buildGeneratedReportHtml(title, LINES.join('\n'), { patient, dateTime: '3/9/2025, 10:00:00 AM' }));
    const header = [title, ...(patient ? [`Patient: ${patient}`] : []), 'Generated: 3/9/2025, 10:00:00 AM'].filter(Boolean);
    assert.equal(v.shown.trim(), [...header, ...LINES].join('\n'), `${patient}: the browser shows the report and nothing else`);
    assert.equal(v.scrolls, false, 'nothing off to the side in a browser');
    assert.equal(v.textBlock, LINES.join(''), 'the report text holds no footer');
    assert.deepEqual(v.pages, { style: 'mso-element:footer', text: `${names}{TAB}Page {PAGE} of {NUMPAGES}`, tableMargin: '50in' }, patient);
    assert.deepEqual(v.first, { style: 'mso-element:footer', text: '', tableMargin: '50in' }, 'page one has an empty footer');
    assert.match(v.head, /<w:View>Print<\/w:View>/, 'Word opens it in its print layout');
    const pageRule = /@page\s+(\w+)\s*\{([^}]*)\}/.exec(v.styles);
    assert.ok(pageRule, v.styles);
    for (const want of ['mso-title-page: yes', 'mso-first-footer: ffirst', 'mso-footer: fpages', 'size: 595.3pt 841.9pt']) assert.ok(pageRule[2].includes(want), want);
    assert.match(v.styles, new RegExp(`div\\.\\w+ \\{ page: ${pageRule[1]}; \\}`));
    assert.ok(v.bodyInPagedSection, 'the report and its footer belong to the paged section');
  }
});

test('a long patient name and title keep the Word footer to about one line', async () => {
  const v = await open(buildGeneratedReportHtml('T'.repeat(200), 'Body', { patient: 'P'.repeat(200), dateTime: 'd' }));
  const [names] = v.pages.text.split('{TAB}');
  const [name, title] = names.split(' · ');
  assert.ok(/^P+…$/.test(name) && /^T+…$/.test(title), names);
  assert.ok(names.length <= 88, String(names.length));
  assert.equal(v.shown.trim(), ['T'.repeat(200), `Patient: ${'P'.repeat(200)}`, 'Generated: d', 'Body'].join('\n'));
});
