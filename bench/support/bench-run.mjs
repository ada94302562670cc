// What every benchmark script shares: quick mode, its flags, and the summary figures.
//
// Quick mode (ORVANE_BENCH_QUICK=1, as `scripts/bench.sh --quick` sets it for `make test`, or the
// flag --quick): one round and fewer repetitions, only to show that the benchmark still runs; its
// figures mean nothing. Where a product limit bounds an input (a template's size, the patients a
// list loads) quick mode feeds the same input as the full run, taken from the product's own
// constant, so a rule that breaks the benchmark fails `make test`; only inputs no rule bounds are
// made smaller.

export const quick = process.env.ORVANE_BENCH_QUICK === '1' || process.argv.includes('--quick');

/** The text of `--name value` or `--name=value`, else undefined. */
export function flagText(name) {
  const args = process.argv;
  const i = args.indexOf(`--${name}`);
  if (i >= 0 && i + 1 < args.length) return args[i + 1];
  const hit = args.find((a) => a.startsWith(`--${name}=`));
  return hit === undefined ? undefined : hit.slice(name.length + 3);
}

/** A number flag: the given value, else `quickValue` in quick mode, else `fallback`. */
export function flagNumber(name, fallback, quickValue = fallback) {
  const given = Number(flagText(name));
  if (flagText(name) !== undefined && Number.isFinite(given) && given > 0) return given;
  return quick ? quickValue : fallback;
}

/** In quick mode the small value, else the full one: only for inputs no product limit bounds. */
export const sized = (full, small) => (quick ? small : full);

export const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

/** "median …, p95 …, max … (n=…)" of a list of milliseconds. */
export const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const p95 = s[Math.min(s.length - 1, Math.ceil(s.length * 0.95) - 1)];
  return `median ${median(s).toFixed(2)} ms, p95 ${p95.toFixed(2)} ms, max ${s[s.length - 1].toFixed(2)} ms (n=${s.length})`;
};
