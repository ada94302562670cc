// The PDF writer (jsPDF with what it brings, about 800 KB) is a script of its own beside the page,
// built from report-pdf.js and loaded at the first PDF export, so the page starts without it.
let loading = null;

/** Resolves with the PDF writer module ({ writeReportPdf }). */
export function loadPdfWriter() {
  if (!loading) {
    // An address built at run time: the bundler leaves it alone, the engine loads the file.
    const address = new URL('pdf-writer.js', document.baseURI).href;
    loading = import(address).catch((err) => {
      loading = null; // a later export tries again
      throw err;
    });
  }
  return loading;
}
