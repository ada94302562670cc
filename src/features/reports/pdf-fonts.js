// The Unicode fonts for PDF reports. The page build copies them beside the page (from Debian's
// fonts-dejavu-core and fonts-droid-fallback); they are fetched only when a report needs them, so
// the page itself stays small and starts fast.
const FONT_URLS = Object.freeze({
  regular: 'fonts/DejaVuSans.ttf',
  bold: 'fonts/DejaVuSans-Bold.ttf',
  fallback: 'fonts/DroidSansFallbackFull.ttf',
});

let loading = null;

// XMLHttpRequest rather than fetch: the shell's web engine serves its own scheme to the one but
// not the other.
function readBytes(url) {
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open('GET', url);
    xhr.responseType = 'arraybuffer';
    const failed = () => reject(new Error(`The PDF font ${url} could not be read`));
    xhr.onload = () => (xhr.status === 200 && xhr.response ? resolve(new Uint8Array(xhr.response)) : failed());
    xhr.onerror = failed;
    xhr.send();
  });
}

async function fetchBase64(url) {
  const bytes = await readBytes(url);
  let binary = '';
  const CHUNK = 0x8000;
  for (let i = 0; i < bytes.length; i += CHUNK) binary += String.fromCharCode.apply(null, bytes.subarray(i, i + CHUNK));
  return btoa(binary);
}

/** Resolves with the fonts as base64: { regular, bold, fallback }. Loaded once per page. */
export function loadUnicodePdfFonts() {
  if (!loading) {
    const roles = Object.keys(FONT_URLS);
    loading = Promise.all(roles.map((r) => fetchBase64(FONT_URLS[r])))
      .then((data) => Object.fromEntries(roles.map((r, i) => [r, data[i]])))
      .catch((err) => {
        loading = null; // a later export tries again
        throw err;
      });
  }
  return loading;
}
