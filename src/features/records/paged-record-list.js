// A patient's list that grows page by page with "Load more" (the same query, continued after the
// last document read) and a search box over the rows loaded so far. Each row is drawn once and
// its search text made once; a search only hides and shows rows, so typing stays quick with
// thousands of rows loaded.
import { byId, setShown, setText } from '../../core/frame/dom.js';
import { showWarning } from '../../core/frame/dialogs.js';
import { errorMessage, escapeHtml } from '../../core/frame/text.js';
import { listLoadFailureWarning } from './list-load-rules.js';
import { rowMatches, rowSearchText, searchSummary, searchWords } from './record-list-search.js';

// Typing settles this long before the rows are searched.
const SEARCH_DELAY_MS = 80;

/**
 * kind           the store collection ('recordings' or 'reports'), for the index warning
 * ids            element ids: { list, more, tools, search, summary }
 * noun           { one, many }, as the texts name the rows
 * emptyText      the list's text when nothing is loaded and nothing more can be
 * emptyMoreText  its text when no row of what was loaded is listed but more can be loaded
 *                (default: emptyText)
 * shows()        whether the list shows anything now (a patient is active)
 * rowHtml(r)     one element's markup per record; rowTexts(r): the texts the row shows
 * beforeRedraw() runs before the rows are replaced
 * fetchMore(next) → { records, next }: the page after `next`; throws what went wrong
 */
export function createPagedRecordList({
  kind, ids, noun, emptyText, emptyMoreText = emptyText, shows, rowHtml, rowTexts, beforeRedraw = () => {}, fetchMore,
}) {
  let entries = []; // { record, el, text, match } in list order
  let byKey = new Map();
  let next = null;
  // Counts up whenever the loaded pages are dropped: a page answered for an earlier list is not added.
  let generation = 0;
  let loadingMore = false;
  let words = [];
  let shownCount = 0;
  let searchTimer = 0;

  const entryOf = (record) => ({ record, el: null, text: rowSearchText(rowTexts(record)), match: true });

  function elementsOf(html) {
    const tpl = document.createElement('template');
    tpl.innerHTML = html;
    return tpl.content;
  }

  function syncControls() {
    const active = shows();
    setShown(ids.tools, active && (entries.length > 0 || words.length > 0));
    const more = byId(ids.more);
    if (more) {
      more.classList.toggle('hidden', !(active && next));
      more.disabled = loadingMore;
      more.textContent = loadingMore ? 'Loading…' : 'Load more';
    }
    const summary = active ? searchSummary({ words, shown: shownCount, loaded: entries.length, more: !!next, noun }) : '';
    setText(ids.summary, summary);
    setShown(ids.summary, summary !== '');
  }

  // Only rows whose match changed are touched.
  function applySearch() {
    let shown = 0;
    for (const e of entries) {
      const match = rowMatches(e.text, words);
      if (match !== e.match) {
        e.match = match;
        if (e.el) e.el.classList.toggle('hidden', !match);
      }
      if (match) shown += 1;
    }
    shownCount = shown;
    syncControls();
  }

  function draw() {
    beforeRedraw();
    const list = byId(ids.list);
    if (list) {
      if (!shows()) list.innerHTML = '';
      else if (!entries.length) list.innerHTML = `<p class="hint records-empty">${escapeHtml(next ? emptyMoreText : emptyText)}</p>`;
      else {
        let html = '';
        for (const e of entries) html += rowHtml(e.record);
        list.innerHTML = html;
        const els = list.children;
        entries.forEach((e, i) => { e.el = els[i] || null; e.match = true; });
      }
    }
    applySearch();
  }

  // New rows go below the drawn ones; a record already listed is not listed again.
  function append(records) {
    const fresh = [];
    for (const r of records) {
      if (!r || byKey.has(r.id)) continue;
      const e = entryOf(r);
      byKey.set(r.id, e);
      fresh.push(e);
    }
    const wasEmpty = entries.length === 0;
    entries = entries.concat(fresh);
    const list = byId(ids.list);
    if (wasEmpty || !list || !shows()) {
      draw();
      return;
    }
    if (fresh.length) {
      const content = elementsOf(fresh.map((e) => rowHtml(e.record)).join(''));
      fresh.forEach((e, i) => { e.el = content.children[i] || null; });
      list.append(content);
    }
    applySearch();
  }

  function resetSearch() {
    clearTimeout(searchTimer);
    words = [];
    const field = byId(ids.search);
    if (field) field.value = '';
  }

  function onSearchInput() {
    clearTimeout(searchTimer);
    searchTimer = setTimeout(() => {
      words = searchWords(byId(ids.search)?.value);
      applySearch();
    }, SEARCH_DELAY_MS);
  }

  async function loadMore() {
    if (loadingMore || !next || !shows()) return;
    const asked = generation;
    loadingMore = true;
    syncControls();
    let page;
    try {
      page = await fetchMore(next);
    } catch (err) {
      if (asked !== generation) return;
      loadingMore = false;
      syncControls();
      const message = errorMessage(err);
      const warning = listLoadFailureWarning(kind, message);
      if (warning) await showWarning(warning.title, warning.text);
      else {
        const reason = message.replace(/\.$/, '');
        await showWarning('Load more failed', `The next ${noun.many} could not be loaded: ${reason}. The ${noun.many} already listed are kept.`);
      }
      return;
    }
    if (asked !== generation) return;
    loadingMore = false;
    next = page.next;
    append(page.records);
  }

  return {
    /** The loaded records, in list order. */
    records: () => entries.map((e) => e.record),
    find: (id) => byKey.get(id)?.record || null,
    /**
     * Drops every loaded page (and, unless `keepSearch`, the search text) and redraws; → a token
     * for the first page that a load now starting will show.
     */
    clear({ keepSearch = false } = {}) {
      generation += 1;
      entries = [];
      byKey = new Map();
      next = null;
      loadingMore = false;
      if (!keepSearch) resetSearch();
      draw();
      return generation;
    },
    /** The first page of the load that `token` names: { records, next }; a later clear drops it. */
    showFirstPage(token, page) {
      if (token !== generation) return;
      entries = [];
      byKey = new Map();
      next = page.next;
      append(page.records);
    },
    /** A record stored meanwhile goes to the top (once). */
    prepend(record) {
      const old = byKey.get(record.id);
      if (old) entries = entries.filter((e) => e !== old);
      const e = entryOf(record);
      byKey.set(record.id, e);
      entries = [e, ...entries];
      draw();
    },
    /** A listed record changed: only its row is drawn again. */
    replace(record) {
      const e = byKey.get(record.id);
      if (!e) return;
      e.record = record;
      e.text = entryOf(record).text;
      if (e.el) {
        const el = elementsOf(rowHtml(record)).firstElementChild;
        if (el) {
          e.el.replaceWith(el);
          e.el = el;
          e.match = true;
        }
      }
      applySearch();
    },
    redraw: draw,
    loadMore,
    wire() {
      byId(ids.more)?.addEventListener('click', () => {
        loadMore().catch((err) => console.error(`Load more ${kind}:`, errorMessage(err)));
      });
      byId(ids.search)?.addEventListener('input', onSearchInput);
    },
  };
}
