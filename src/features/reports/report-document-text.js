// The editable document preview and its plain text, read from the document's nodes rather than
// the engine's rendering (which shows headings in capitals, folds runs of spaces and draws list
// markers of its own), so that opening and saving a report keeps its text as it was.
import { plainTextToReportDocumentHtml, reportTextFromBlocks } from './report-document.js';

// Each built block element → the index of the line it was built from; each document → its text.
const builtFrom = new WeakMap();
const sources = new WeakMap();

/** Shows `text` as the document in `root`, remembering which element holds which line. */
export function renderReportDocument(root, text) {
  if (!root) return;
  const source = text === null || text === undefined ? '' : String(text);
  root.innerHTML = plainTextToReportDocumentHtml(source);
  sources.set(root, source);
  let i = 0;
  for (const el of root.children) {
    if (el.tagName === 'UL') for (const li of el.children) builtFrom.set(li, i++);
    else builtFrom.set(el, i++);
  }
}

const BLOCK_TAGS = new Set(['P', 'DIV', 'LI', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'UL', 'OL', 'BLOCKQUOTE', 'PRE']);

// A block's characters as its nodes hold them; a line break element or a nested block (the
// editor makes both for Enter) starts a new line.
function nodeText(el) {
  let out = '';
  const walk = (node) => {
    for (const child of node.childNodes) {
      if (child.nodeType === 3) out += child.data;
      else if (child.nodeType === 1) {
        if (child.tagName === 'BR') { out += '\n'; continue; }
        const block = BLOCK_TAGS.has(child.tagName);
        if (block && out && !out.endsWith('\n')) out += '\n';
        walk(child);
        if (block && !out.endsWith('\n')) out += '\n';
      }
    }
  };
  walk(el);
  return out;
}

const from = (el) => (builtFrom.has(el) ? builtFrom.get(el) : -1);

/** The document's blocks in order, in the form `reportTextFromBlocks` reads. */
function documentBlocks(root) {
  const found = [];
  let lists = 0;
  for (const node of root.childNodes) {
    if (node.nodeType === 3) {
      if (node.data.replace(/\u00a0/g, ' ').trim()) found.push({ text: node.data, item: false, list: -1, from: -1 });
      continue;
    }
    if (node.nodeType !== 1) continue;
    if (node.tagName === 'UL' || node.tagName === 'OL') {
      const list = lists++;
      for (const li of node.children) found.push({ text: nodeText(li), item: true, list, from: from(li) });
    } else if (node.tagName === 'BR') {
      found.push({ text: '', item: false, list: -1, from: -1 });
    } else {
      found.push({ text: nodeText(node), item: false, list: -1, from: from(node) });
    }
  }
  return found;
}

/** The document's text: unchanged blocks as stored, edited ones as typed. */
export function reportDocumentText(root) {
  if (!root) return '';
  return reportTextFromBlocks(sources.get(root) ?? '', documentBlocks(root));
}

/** Takes the document's nodes out of `root`, to be put back as they were by `restoreReportDocument`. */
export function holdReportDocument(root) {
  const nodes = document.createDocumentFragment();
  while (root.firstChild) nodes.appendChild(root.firstChild);
  return { nodes, source: sources.get(root) ?? '' };
}

export function restoreReportDocument(root, held) {
  root.replaceChildren(held.nodes);
  sources.set(root, held.source);
}
