// Benchmark entry: the page's template reader on its own, for bench/template-upload.bench.mjs.
import { readReportFormatUploadFile } from '../../src/features/admin/report-format-upload.js';

window.__benchRead = readReportFormatUploadFile;
