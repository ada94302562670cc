// The zip reader for .docx templates, a script of its own beside the page (zip-reader.js), loaded
// at the first template upload.
import JSZip from 'jszip';

export { JSZip };
