// The command a desktop starts for an entry's Exec line with one link or file (the Desktop Entry
// Specification's quoting and field codes: %u/%U/%f/%F take the argument, %% is "%", others go).
export function desktopExec(entryText, argument) {
  const group = entryText.split(/^\[/m).find((g) => g.startsWith('Desktop Entry]'));
  const line = group && /^Exec=(.*)$/m.exec(group);
  if (!line) throw new Error('the entry has no Exec line in its [Desktop Entry] group');
  const words = [];
  for (const [, quoted, bare] of line[1].matchAll(/"((?:[^"\\]|\\.)*)"|(\S+)/g)) {
    if (quoted !== undefined) { words.push(quoted.replace(/\\(.)/g, '$1')); continue; }
    if (/^%[uUfF]$/.test(bare)) { words.push(argument); continue; }
    const word = bare.replace(/%(.)/g, (_, c) => (c === '%' ? '%' : ''));
    if (word) words.push(word);
  }
  return words;
}
