// What the page uses of the cloud store's SDK: a script of its own beside the page (cloud-sdk.js),
// fetched once the login card is shown, so that the page starts without it. Sign-in lives in the
// same script: the store client finds the signed-in user through the app they share.
export { initializeApp, getApps } from 'firebase/app';
export {
  getFirestore, connectFirestoreEmulator, terminate, collection, doc, getDocFromServer, getDocsFromServer,
  setDoc, addDoc, updateDoc, runTransaction, query, where, orderBy, limit, startAfter, serverTimestamp, increment, deleteField,
  getAggregateFromServer, count, sum,
} from 'firebase/firestore';
export {
  initializeAuth, inMemoryPersistence, connectAuthEmulator, signInWithCustomToken, signOut,
} from 'firebase/auth';
