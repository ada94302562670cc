// Bundles the UI page from src/ into one folder that the shell compiles into its resources.
// Usage: node scripts/build-page.mjs [outDir]
import { build } from 'esbuild';
import { copyFileSync, mkdirSync } from 'node:fs';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const outDir = resolve(process.argv[2] || join(root, 'build', 'page'));
mkdirSync(outDir, { recursive: true });

const script = (entry, out) => build({
  entryPoints: [join(root, ...entry)],
  outfile: join(outDir, out),
  bundle: true,
  format: 'esm',
  target: 'chrome102',
  minify: true,
  sourcemap: false,
  legalComments: 'none',
  logLevel: 'warning',
});
await script(['src', 'app', 'main.js'], 'main.js');
// The PDF writer is a script of its own, loaded at the first PDF export (pdf-writer-loader.js).
await script(['src', 'features', 'reports', 'report-pdf.js'], 'pdf-writer.js');
// Likewise the cloud store's SDK, fetched once the login card is shown (cloud-client.js), and the
// zip reader for .docx templates, loaded at the first upload (docx-text.js).
await script(['src', 'core', 'store', 'cloud-sdk.js'], 'cloud-sdk.js');
await script(['src', 'features', 'admin', 'zip-reader.js'], 'zip-reader.js');
// And the password hashing library, loaded at the first login or new password (password-hash.js).
await script(['src', 'core', 'session', 'password-hasher.js'], 'password-hasher.js');
await build({
  entryPoints: [join(root, 'src', 'style.css')],
  outfile: join(outDir, 'style.css'),
  bundle: true,
  target: 'chrome102',
  minify: true,
  logLevel: 'warning',
});
for (const f of ['index.html', 'logo.png']) copyFileSync(join(root, 'src', f), join(outDir, f));
// The PDF fonts sit beside the page and are fetched only when a report needs them.
const PDF_FONTS = [
  '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf',
  '/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf',
  '/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf',
];
mkdirSync(join(outDir, 'fonts'), { recursive: true });
for (const f of PDF_FONTS) copyFileSync(f, join(outDir, 'fonts', basename(f)));
console.log(`page built into ${outDir}`);
