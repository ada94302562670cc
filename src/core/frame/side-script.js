// Parts of the page built as scripts of their own beside it (the PDF writer, the cloud store's
// SDK, the zip reader), so that the page starts without them. In the page a script is found beside
// the page's own files; outside a page (Node's tests) the source module stands in for it.

/** A loader that imports the script once; a failed load is tried again at the next call. */
export function sideScript(fileName, sourceModuleUrl) {
  let loading = null;
  return () => {
    if (!loading) {
      // An address built at run time: the bundler leaves it alone, the engine loads the file.
      const address = typeof document !== 'undefined' ? new URL(fileName, document.baseURI).href : sourceModuleUrl;
      loading = import(address).catch((err) => {
        loading = null;
        throw err;
      });
    }
    return loading;
  };
}
