// What the page uses of the cloud store's SDK: a script of its own beside the page (cloud-sdk.js),
// fetched once the login card is shown, so that the page starts without it.
export { initializeApp, getApps } from 'firebase/app';
export {
  getFirestore, connectFirestoreEmulator, terminate, collection, doc, getDocFromServer, getDocsFromServer,
  setDoc, addDoc, updateDoc, query, where, orderBy, limit, serverTimestamp, increment, deleteField,
} from 'firebase/firestore';
