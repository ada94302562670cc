#!/usr/bin/env node
// A speech backend that floods both output streams as fast as the pipes take it: JSON message
// lines on stdout, log lines with a progress bar now and then on stderr. Placed as a file named
// `python_backend` where the shell looks for the backend, the shell starts it like the real one.
// ORVANE_FLOOD_BYTES: bytes per stream (default 100 MiB). It starts with {"type":"backend_ready"},
// ends with {"type":"flood_done","lines":<stdout flood lines>} and exits 0; stdin is ignored.
// Only dynamic import(), so the copy runs as an ES module and as CommonJS alike.
(async () => {
  const { writeSync } = await import('node:fs');
  const perStream = Number(process.env.ORVANE_FLOOD_BYTES || 100 * 1024 * 1024);
  const LINE = 4096;
  const LINES_PER_BLOCK = 16;
  const ERR_LINE = 256; // short, as log lines are; each block starts with a progress bar
  const ERR_LINES_PER_BLOCK = 64;
  const pad = 'x'.repeat(LINE);

  function writeAll(fd, buffer) {
    let off = 0;
    while (off < buffer.length) {
      try {
        off += writeSync(fd, buffer, off);
      } catch (e) {
        if (e.code !== 'EAGAIN') throw e;
      }
    }
  }
  function fixed(head, tail, length = LINE) {
    return head + pad.slice(0, length - head.length - tail.length) + tail;
  }

  writeAll(1, Buffer.from('{"type":"backend_ready"}\n'));
  let n = 0;
  let out = 0;
  let err = 0;
  while (out < perStream || err < perStream) {
    if (out < perStream) {
      let block = '';
      for (let i = 0; i < LINES_PER_BLOCK; i++) block += fixed(`{"type":"flood","n":${n++},"text":"`, '"}\n');
      const bytes = Buffer.from(block);
      writeAll(1, bytes);
      out += bytes.length;
    }
    if (err < perStream) {
      const percent = Math.floor((100 * err) / perStream);
      let block = fixed('Flooding: ', ` ${percent}%|#####| \r`, ERR_LINE);
      for (let i = 1; i < ERR_LINES_PER_BLOCK; i++) block += fixed(`log line ${i} `, '\n', ERR_LINE);
      const bytes = Buffer.from(block);
      writeAll(2, bytes);
      err += bytes.length;
    }
  }
  writeAll(1, Buffer.from(`{"type":"flood_done","lines":${n}}\n`));
  process.exit(0);
})();
