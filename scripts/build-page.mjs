// Bundles the UI page from src/ into one folder that the shell compiles into its resources.
// Usage: node scripts/build-page.mjs [outDir]
import { build } from 'esbuild';
import { copyFileSync, mkdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const outDir = resolve(process.argv[2] || join(root, 'build', 'page'));
mkdirSync(outDir, { recursive: true });

await build({
  entryPoints: [join(root, 'src', 'main.js')],
  outfile: join(outDir, 'main.js'),
  bundle: true,
  format: 'esm',
  target: 'chrome102',
  minify: true,
  sourcemap: false,
  legalComments: 'none',
  // PDF fonts travel inside the bundle as base64 text.
  loader: { '.ttf': 'base64' },
  logLevel: 'warning',
});
await build({
  entryPoints: [join(root, 'src', 'style.css')],
  outfile: join(outDir, 'style.css'),
  bundle: true,
  target: 'chrome102',
  minify: true,
  logLevel: 'warning',
});
for (const f of ['index.html', 'logo.png']) copyFileSync(join(root, 'src', f), join(outDir, f));
console.log(`page built into ${outDir}`);
