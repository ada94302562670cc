// The plain text of an edited document preview, in the form the preview is built from, so that
// opening and saving a report keeps its lists, headings and empty lines as they were.

// Lines of a block as displayed (line breaks inside it included), each trimmed.
function blockLines(el) {
  // innerText keeps typed line breaks; before the engine has laid the block out it may be empty.
  const text = (typeof el.innerText === 'string' && el.innerText) || el.textContent || '';
  return text.replace(/\u00a0/g, ' ').split('\n').map((l) => l.trim());
}

const isSpacer = (el) => el.classList && el.classList.contains('report-doc-spacer');

/** The document's text: one line per block, list items as "- ", spacers as empty lines; trimmed. */
export function reportDocumentText(root) {
  if (!root) return '';
  const lines = [];
  for (const node of root.childNodes) {
    if (node.nodeType === 3) {
      const t = node.textContent.replace(/\u00a0/g, ' ').trim();
      if (t) lines.push(t);
      continue;
    }
    if (node.nodeType !== 1) continue;
    const tag = node.tagName;
    if (tag === 'UL' || tag === 'OL') {
      for (const li of node.children) {
        for (const l of blockLines(li)) if (l) lines.push(`- ${l}`);
      }
    } else if (isSpacer(node) || tag === 'BR') {
      const own = blockLines(node).filter(Boolean);
      if (own.length) lines.push(...own); else lines.push('');
    } else {
      const own = blockLines(node);
      // An emptied block is an empty line; inner empty lines stay.
      lines.push(...(own.some(Boolean) ? own : ['']));
    }
  }
  return lines.join('\n').trim();
}
