// Reading template uploads: real .docx archives written by JSZip, real File objects.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { docxXmlToPlainText, extractDocxPlainText, DOCX_MESSAGES } from '../../src/features/admin/docx-text.js';
import { readReportFormatUploadFile } from '../../src/features/admin/report-format-upload.js';
import { UPLOAD_MESSAGES } from '../../src/features/admin/report-format-rules.js';
import { FIXTURES, makeDocx, makeDocxBomb, makeXlsx, para } from '../support/docx-fixtures.mjs';

const DOCX = 'application/vnd.openxmlformats-officedocument.wordprocessingml.document';
const file = (parts, name, type = '') => new File(Array.isArray(parts) ? parts : [parts], name, { type });

test('extractDocxPlainText on the fixtures', async () => {
  for (const [name, f] of Object.entries(FIXTURES)) {
    const r = await extractDocxPlainText(await makeDocx(f.body()));
    assert.deepEqual(r, { ok: true, text: f.text }, name);
  }
});

test('docxXmlToPlainText: tag names, attributes and near-miss elements', () => {
  const cases = [
    ['<W:P><W:R><W:T>Upper</W:T></W:R></W:P>', 'Upper'],
    ['<w:p><w:t xml:space="preserve"> lead</w:t><w:tbl><w:tab/><w:tc><w:t>x</w:t></w:tc></w:tbl></w:p>', 'leadx'],
    ['<w:p><w:tbl>not text</w:tbl><w:tabs>no</w:tabs><w:t/></w:p>', ''],
    ['<w:p><w:t>a</w:t></w:p>\n<w:p><w:t>b</w:t></w:p>tail<w:t>c</w:t>', 'a\nb\nc'],
    ['<w:p><w:t>&amp;amp;</w:t></w:p>', '&amp;'],
    // runs left open before a paragraph's end: the paragraph still ends there
    ['<w:p><w:t <b <w:t </w:p><w:p><w:t>b</w:t></w:p>', 'b'],
    ['<w:p><w:t>a</w:t><w:t <w:t x</w:p><w:p><w:t <w:t>c</w:t></w:p>', 'a\nc'],
  ];
  for (const [xml, text] of cases) assert.equal(docxXmlToPlainText(xml), text, xml);
  // several paragraphs with line feeds inside runs collapse to at most one blank line
  assert.equal(docxXmlToPlainText('<w:p><w:t>a\n\n\n\n</w:t></w:p><w:p><w:t>b</w:t></w:p>'), 'a\n\nb');
});

test('docxXmlToPlainText: a body crafted to make a backtracking reader take minutes', { timeout: 20_000 }, () => {
  const cases = [
    ['<w:p><w:t>ok</w:t></w:p>' + '<w:t '.repeat(200_000), 'ok'],
    ['<'.repeat(900_000) + '<w:p><w:t>x</w:t></w:p>', 'x'],
    ['<w:t>'.repeat(200_000) + 'y</w:t>', 'y'],
    ['<w:p><w:t a="1">z</w:t>' + '<w:t a'.repeat(150_000), 'z'],
    ['<w:p><w:t>ok</w:t></w:p>' + '<w:t '.repeat(200_000) + '</w:body></w:document>', 'ok'],
  ];
  for (const [xml, text] of cases) assert.equal(docxXmlToPlainText(xml), text, xml.slice(0, 30));
});

test('Word archives that are broken or hostile', async () => {
  const good = await makeDocx(para('x'));
  const noDirectory = good.slice(0, good.length - 22); // end-of-central-directory record cut off
  const badDirectory = good.slice();
  badDirectory.fill(0x41, good.length - 60, good.length - 22); // central directory overwritten
  const cases = [
    ['missing body', await makeDocx('', { withoutBody: true }), DOCX_MESSAGES.noBody],
    ['no text', await makeDocx('<w:p/><w:p><w:r><w:tab/></w:r></w:p>'), DOCX_MESSAGES.noText],
    ['not a zip', new TextEncoder().encode('hello world'), DOCX_MESSAGES.notZip],
    ['no central directory', noDirectory, DOCX_MESSAGES.notZip],
    ['corrupt central directory', badDirectory, DOCX_MESSAGES.notZip],
  ];
  for (const [what, bytes, message] of cases) {
    assert.deepEqual(await extractDocxPlainText(bytes), { ok: false, message }, what);
  }
});

test('a zip bomb under the size limit is refused once its body passes the limit', async () => {
  const bomb = await makeDocxBomb(200);
  assert.ok(bomb.length < 900000, `bomb is ${bomb.length} bytes`);
  const before = process.memoryUsage().rss;
  const r = await extractDocxPlainText(bomb);
  assert.deepEqual(r, { ok: false, message: DOCX_MESSAGES.tooLarge });
  assert.ok(process.memoryUsage().rss - before < 160 * 1024 * 1024, 'memory stays bounded');
  // the same limit, small, on an ordinary file
  const small = await extractDocxPlainText(await makeDocx(para('y'.repeat(5000))), { maxBodyBytes: 1000 });
  assert.equal(small.message, DOCX_MESSAGES.tooLarge);
});

test('readReportFormatUploadFile: every check and its message', async () => {
  const docx = await makeDocx(para('Hello ', 'Word'));
  const binaryDoc = new Uint8Array([0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1, 0, 0, 0, 0]);
  const controls = `Head${'\u0002'.repeat(9)}tail`;
  const cases = [
    ['no file', null, UPLOAD_MESSAGES.noFile],
    ['900,001 bytes', file('a'.repeat(900001), 'big.txt', 'text/plain'), 'File is too large (max 879 KB).'],
    ['pdf by extension', file('%PDF-1.7', 'scan.PDF'), UPLOAD_MESSAGES.pdf],
    ['pdf by type', file('%PDF-1.7', 'scan', 'application/pdf'), UPLOAD_MESSAGES.pdf],
    ['binary .doc', file(binaryDoc, 'old.doc', 'application/msword'), UPLOAD_MESSAGES.olderWord],
    ['binary .doc, no type', file(binaryDoc, 'old.doc'), UPLOAD_MESSAGES.olderWord],
    ['.xlsx', file(await makeXlsx(), 'sheet.xlsx', 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet'), DOCX_MESSAGES.noBody],
    ['non-zip .docx', file('just text', 'fake.docx'), DOCX_MESSAGES.notZip],
    ['binary text', file(controls, 'odd.txt', 'text/plain'), UPLOAD_MESSAGES.binaryText],
    ['spaces only', file('   \n\t  ', 'blank.txt'), UPLOAD_MESSAGES.empty],
    ['unsupported', file('{}', 'a.json', 'application/json'), UPLOAD_MESSAGES.unsupported],
    ['empty html', file('   ', 'e.html'), UPLOAD_MESSAGES.empty],
  ];
  for (const [what, f, message] of cases) {
    assert.deepEqual(await readReportFormatUploadFile(f), { ok: false, message }, what);
  }
});

test('a .pdf is refused before its bytes are read', async () => {
  let read = false;
  const fake = { name: 'x.pdf', type: '', size: 10, arrayBuffer: async () => { read = true; return new ArrayBuffer(10); } };
  assert.equal((await readReportFormatUploadFile(fake)).message, UPLOAD_MESSAGES.pdf);
  assert.equal(read, false);
  const failing = { name: 'x.txt', type: '', size: 1, arrayBuffer: async () => { throw new Error('disk gone'); } };
  assert.deepEqual(await readReportFormatUploadFile(failing), { ok: false, message: 'disk gone' });
});

test('readReportFormatUploadFile: accepted files', async () => {
  const docx = await makeDocx(para('Hello ', 'Word'));
  const exact = 'b'.repeat(900000);
  const bom = new Uint8Array([0xef, 0xbb, 0xbf, ...new TextEncoder().encode('Ünïcode ✓')]);
  const invalid = new Uint8Array([0x41, 0xff, 0x42]);
  const cases = [
    ['docx', file(docx, 'soap.docx', DOCX), 'Hello Word', DOCX],
    ['docx saved as .doc', file(docx, 'soap.doc', 'application/msword'), 'Hello Word', 'application/msword'],
    ['docx with no type', file(docx, 'soap.docx'), 'Hello Word', DOCX],
    ['exactly 900,000 bytes', file(exact, 'exact.txt', 'text/plain'), exact, 'text/plain'],
    ['BOM dropped', file(bom, 'u.md'), 'Ünïcode ✓', 'text/plain'],
    ['invalid UTF-8', file(invalid, 'i.txt'), 'A\uFFFDB', 'text/plain'],
    ['no extension', file('  plain  ', 'TEMPLATE'), 'plain', 'text/plain'],
    ['text/* type', file('a,b', 'v.csv', 'text/csv'), 'a,b', 'text/csv'],
    ['html', file('<h1>Title</h1><p>A &amp; B</p><script>x()</script>', 'f.HTML'), 'TitleA & B', 'text/html'],
    ['html of only tags keeps its raw text', file(' <b></b><i></i> ', 'tags.htm', 'text/html'), '<b></b><i></i>', 'text/html'],
  ];
  for (const [what, f, text, mime] of cases) {
    const r = await readReportFormatUploadFile(f);
    assert.equal(r.ok, true, `${what}: ${r.message}`);
    assert.deepEqual(r.upload, { formatTemplateText: text, formatFileName: f.name, formatMimeType: mime, formatSizeBytes: f.size }, what);
  }
  const unnamed = await readReportFormatUploadFile({ name: '', type: '', size: 2, arrayBuffer: async () => new TextEncoder().encode('hi').buffer });
  assert.equal(unnamed.upload.formatFileName, 'template.txt');
});
