// Small real .docx archives for tests and benchmarks, written with JSZip: the parts Word itself
// writes ([Content_Types].xml, the package relationships, word/document.xml).
//   node tests/support/docx-fixtures.mjs <dir>   writes every named fixture into <dir>
import JSZip from 'jszip';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const W_NS = 'http://schemas.openxmlformats.org/wordprocessingml/2006/main';

const CONTENT_TYPES = `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>`;
const PACKAGE_RELS = `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>`;

/** A document.xml around the given body markup. */
export const documentXml = (body) =>
  `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<w:document xmlns:w="${W_NS}"><w:body>${body}<w:sectPr/></w:body></w:document>`;

const esc = (s) => String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

/** One paragraph of one run per given text (several texts: a paragraph split over several runs). */
export const para = (...texts) =>
  `<w:p><w:pPr><w:pStyle w:val="Normal"/></w:pPr>${texts.map((t) => `<w:r><w:rPr><w:b/></w:rPr><w:t xml:space="preserve">${esc(t)}</w:t></w:r>`).join('')}</w:p>`;

/** A .docx archive (Uint8Array) whose document body is the given markup. */
export async function makeDocx(body, { extraFiles = {}, withoutBody = false, level = 6 } = {}) {
  const zip = new JSZip();
  zip.file('[Content_Types].xml', CONTENT_TYPES);
  zip.file('_rels/.rels', PACKAGE_RELS);
  if (!withoutBody) zip.file('word/document.xml', documentXml(body));
  for (const [name, data] of Object.entries(extraFiles)) zip.file(name, data);
  return zip.generateAsync({ type: 'uint8array', compression: 'DEFLATE', compressionOptions: { level } });
}

/** An .xlsx-like archive: a zip with spreadsheet parts and no word/document.xml. */
export function makeXlsx() {
  return makeDocx('', { withoutBody: true, extraFiles: { 'xl/workbook.xml': '<workbook/>', 'xl/worksheets/sheet1.xml': '<worksheet/>' } });
}

/** A .docx whose document.xml inflates to about `megabytes` MB of one repeated byte. */
export async function makeDocxBomb(megabytes) {
  const zip = new JSZip();
  zip.file('[Content_Types].xml', CONTENT_TYPES);
  zip.file('_rels/.rels', PACKAGE_RELS);
  const head = `<?xml version="1.0"?><w:document xmlns:w="${W_NS}"><w:body><w:p><w:r><w:t>`;
  zip.file('word/document.xml', head + 'A'.repeat(megabytes * 1024 * 1024));
  return zip.generateAsync({ type: 'uint8array', compression: 'DEFLATE', compressionOptions: { level: 9 } });
}

/** A .docx of `count` paragraphs of clinical-looking text, each split over two runs. */
export function makeLongDocx(count, { level = 6 } = {}) {
  const parts = [];
  for (let i = 0; i < count; i++) {
    parts.push(para(`Section ${i + 1}: `, `Patient reports item ${i} & findings <normal> within limits; plan to review ${i % 97}.`));
  }
  return makeDocx(parts.join(''), { level });
}

/** Named fixtures with the text each must read as. */
export const FIXTURES = {
  'split-runs.docx': {
    body: () => para('Sub', 'jective: ', 'patient well') + para('Plan'),
    text: 'Subjective: patient well\nPlan',
  },
  'entities.docx': {
    body: () => `<w:p><w:r><w:t>&amp;lt; stays</w:t></w:r></w:p><w:p><w:r><w:t>a &lt;b&gt; &quot;c&quot; &apos;d&apos; &amp; e</w:t></w:r></w:p>`,
    text: '&lt; stays\na <b> "c" \'d\' & e',
  },
  'empty-paragraphs.docx': {
    body: () => `${para('First')}<w:p/><w:p><w:pPr/></w:p><w:p><w:r><w:t></w:t></w:r></w:p>${para('Second')}`,
    text: 'First\nSecond',
  },
  'table.docx': {
    body: () => `${para('Vitals')}<w:tbl><w:tblPr/><w:tr><w:tc>${para('BP')}</w:tc><w:tc>${para('120/80')}</w:tc></w:tr></w:tbl>${para('End')}`,
    text: 'Vitals\nBP\n120/80\nEnd',
  },
  'tabs-and-breaks.docx': {
    body: () => `<w:p><w:r><w:t>Name:</w:t><w:tab/><w:t xml:space="preserve"> ____</w:t><w:br/><w:t>next</w:t></w:r></w:p>`,
    text: 'Name: ____next',
  },
  'spaces-line.docx': {
    body: () => `${para('Top')}<w:p><w:r><w:t xml:space="preserve">   </w:t></w:r></w:p>${para('Bottom')}`,
    text: 'Top\n   \nBottom',
  },
};

async function writeAll(dir) {
  mkdirSync(dir, { recursive: true });
  for (const [name, f] of Object.entries(FIXTURES)) writeFileSync(join(dir, name), await makeDocx(f.body()));
  writeFileSync(join(dir, 'sheet.xlsx'), await makeXlsx());
  console.log(`fixtures written into ${dir}`);
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  await writeAll(resolve(process.argv[2] || 'docx-fixtures'));
}
