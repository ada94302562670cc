// A whole collection read page by page in document-id order, for the store scripts.
import { FieldPath } from 'firebase-admin/firestore';

/** Yields the documents of `collection` in pages of at most `size` (query snapshots' docs). */
export async function* pagesOf(db, collection, size) {
  let last = null;
  for (;;) {
    let q = db.collection(collection).orderBy(FieldPath.documentId()).limit(size);
    if (last) q = q.startAfter(last);
    const snap = await q.get();
    if (snap.empty) return;
    yield snap.docs;
    last = snap.docs[snap.docs.length - 1].id;
  }
}
