// The command line of the store scripts: strict options, --help, and refusals that show the usage.
import { parseArgs } from 'node:util';

/** Writes the refusal and the usage to standard error and ends with status 2. */
export function refuse(script, usage, message) {
  console.error(`${script}: ${message}`);
  console.error(usage);
  process.exit(2);
}

/** The parsed options; --help prints the usage and ends; an unknown or malformed option is refused. */
export function readCommandLine(script, usage, options, argv = process.argv.slice(2)) {
  let values;
  try {
    ({ values } = parseArgs({ args: argv, options: { ...options, help: { type: 'boolean', default: false } }, strict: true }));
  } catch (e) {
    refuse(script, usage, e.message);
  }
  if (values.help) {
    console.log(usage);
    process.exit(0);
  }
  return values;
}
