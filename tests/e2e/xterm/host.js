// A headless xterm.js as the terminal of a pty, for the end-to-end tests.
// The pty's master is inherited as fd 3: what the program writes goes to
// Terminal.write, and what the terminal answers (cursor position, device
// attributes, mode reports) goes back into the pty as a real terminal's
// answers would. Commands come on standard input, one per line, and each is
// answered with one JSON line on standard output:
//   screen            the visible rows (per cell: text, width, background),
//                     the cursor, which buffer is active, the alternate
//                     screen's enters and leaves so far
//   resize COLS ROWS  a new size (the caller then sets the pty's own)
//
//   node host.js COLS ROWS WIDTHS [DELAY_MS ESC_AHEAD_MS]
// With a delay, the answers go back as over a slow link (see makeLink).
// WIDTHS: "6" (xterm.js's default widths), "11" (the Unicode 11 addon, as in
// VS Code) or "11-ambiguous-wide" (Unicode 11 with East Asian ambiguous
// characters two cells wide, as in terminals set up for CJK text).
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const readline = require('readline');
const tty = require('tty');
const { execFileSync } = require('child_process');
const { Terminal } = require('@xterm/headless');
const { Unicode11Addon } = require('@xterm/addon-unicode11');

const PTY_FD = 3;

// [first, last] code point ranges of East Asian Width "A", from Python's
// Unicode database (planes 2 to 13 hold no ambiguous characters). Python
// takes seconds on a busy machine, so the table is kept beside the modules.
function ambiguousRanges() {
  const cache = path.join(process.env.NODE_PATH || os.tmpdir(), '..', 'ambiguous-ranges.json');
  try {
    return JSON.parse(fs.readFileSync(cache, 'utf8'));
  } catch {
    // not built yet
  }
  const script = [
    'import itertools, json, unicodedata',
    'ranges = []',
    'for c in itertools.chain(range(0x20000), range(0xE0000, 0x110000)):',
    '    if unicodedata.east_asian_width(chr(c)) != "A": continue',
    '    if ranges and ranges[-1][1] == c - 1: ranges[-1][1] = c',
    '    else: ranges.append([c, c])',
    'print(json.dumps(ranges))',
  ].join('\n');
  const text = execFileSync('python3', ['-c', script], { encoding: 'utf8' });
  const partial = `${cache}.${process.pid}`;
  fs.writeFileSync(partial, text);
  fs.renameSync(partial, cache); // whole or not at all, for hosts started side by side
  return JSON.parse(text);
}

function inRanges(ranges, cp) {
  let lo = 0;
  let hi = ranges.length - 1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (cp < ranges[mid][0]) hi = mid - 1;
    else if (cp > ranges[mid][1]) lo = mid + 1;
    else return true;
  }
  return false;
}

// Unicode 11 widths, except that an ambiguous character the Unicode 11 table
// draws one cell wide is drawn two (combining and zero-width ones stay).
function ambiguousWideProvider() {
  let v11;
  new Unicode11Addon().activate({ unicode: { register: (p) => { v11 = p; } } });
  const ranges = ambiguousRanges();
  const widen = (cp) => v11.wcwidth(cp) === 1 && inRanges(ranges, cp);
  const WIDTH_BITS = 0b110; // width sits in bits 1-2 of a character's properties
  return {
    version: '11-ambiguous-wide',
    wcwidth: (cp) => (widen(cp) ? 2 : v11.wcwidth(cp)),
    charProperties(cp, preceding) {
      const props = v11.charProperties(cp, preceding);
      return widen(cp) ? (props & ~WIDTH_BITS) | (2 << 1) : props;
    },
  };
}

function makeTerminal(cols, rows, widths) {
  const term = new Terminal({ cols, rows, allowProposedApi: true, scrollback: 0 });
  if (widths === '11' || widths === '11-ambiguous-wide') {
    term.loadAddon(new Unicode11Addon());
    term.unicode.activeVersion = '11';
  }
  if (widths === '11-ambiguous-wide') {
    term.unicode.register(ambiguousWideProvider());
    term.unicode.activeVersion = '11-ambiguous-wide';
  }
  if (term.unicode.activeVersion !== (widths === '6' ? '6' : widths)) {
    throw new Error(`unknown widths ${widths}`);
  }
  return term;
}

// DEC private modes as the terminal's own parser sees them: the cursor's
// visibility and the alternate screen's enters and leaves.
function watchModes(term) {
  const state = { cursorHidden: false, altEnters: 0, altLeaves: 0 };
  const onMode = (set) => (params) => {
    for (const p of params) {
      if (p === 25) state.cursorHidden = !set;
      if (p === 1049 && set) state.altEnters++;
      if (p === 1049 && !set) state.altLeaves++;
    }
    return false; // the terminal still handles the mode itself
  };
  term.parser.registerCsiHandler({ prefix: '?', final: 'h' }, onMode(true));
  term.parser.registerCsiHandler({ prefix: '?', final: 'l' }, onMode(false));
  return state;
}

function background(cell) {
  if (cell.isBgDefault()) return 'default';
  if (cell.isBgPalette()) return `p${cell.getBgColor()}`;
  return `#${cell.getBgColor().toString(16).padStart(6, '0')}`;
}

function screen(term, modes) {
  const buffer = term.buffer.active;
  const rows = [];
  for (let y = 0; y < term.rows; y++) {
    const line = buffer.getLine(buffer.viewportY + y);
    const cells = [];
    for (let x = 0; x < term.cols; x++) {
      const cell = line.getCell(x);
      cells.push([cell.getChars(), cell.getWidth(), background(cell)]);
    }
    rows.push(cells);
  }
  return {
    cols: term.cols,
    rows,
    cursor: [buffer.cursorX, buffer.cursorY],
    alternate: buffer.type === 'alternate',
    cursorHidden: modes.cursorHidden,
    altEnters: modes.altEnters,
    altLeaves: modes.altLeaves,
  };
}

// A stream over the master, read through the event loop (a blocking read on
// a worker thread would keep the process from ending).
function readPty(term) {
  const pty = new tty.ReadStream(PTY_FD);
  pty.on('data', (bytes) => term.write(bytes));
  pty.on('error', () => {}); // EIO once every writer of the pty is gone
}

// What the terminal sends back, over a link that delivers each write
// `delay` ms late and each ESC in it `escAhead` ms before what follows it.
function makeLink(delay, escAhead) {
  if (!delay && !escAhead) return (bytes) => fs.writeSync(PTY_FD, bytes);
  const queue = []; // [when to send, bytes], in the order given
  let free = 0; // when the link has sent everything given so far
  let timer = null;
  const pump = () => {
    timer = null;
    while (queue.length && queue[0][0] <= Date.now()) fs.writeSync(PTY_FD, queue.shift()[1]);
    if (queue.length) timer = setTimeout(pump, queue[0][0] - Date.now());
  };
  return (bytes) => {
    let at = Math.max(Date.now() + delay, free);
    for (let start = 0; start < bytes.length; ) {
      const esc = bytes[start] === 0x1b;
      let end = esc ? start + 1 : bytes.indexOf(0x1b, start);
      if (end < 0) end = bytes.length;
      queue.push([at, Buffer.from(bytes.subarray(start, end))]);
      if (esc) at += escAhead;
      start = end;
    }
    free = at;
    if (!timer) timer = setTimeout(pump, Math.max(0, queue[0][0] - Date.now()));
  };
}

function main() {
  const [cols, rows, widths, delay, escAhead] = process.argv.slice(2);
  const term = makeTerminal(Number(cols), Number(rows), widths);
  const modes = watchModes(term);
  const sendBack = makeLink(Number(delay || 0), Number(escAhead || 0));
  term.onData((data) => sendBack(Buffer.from(data, 'utf8')));
  term.onBinary((data) => sendBack(Buffer.from(data, 'binary')));
  readPty(term);

  const answer = (value) => process.stdout.write(JSON.stringify(value) + '\n');
  const commands = readline.createInterface({ input: process.stdin });
  commands.on('close', () => process.exit(0)); // the test is done with us
  commands.on('line', (line) => {
    const [command, ...args] = line.trim().split(/\s+/);
    if (command === 'screen') {
      term.write('', () => answer(screen(term, modes))); // after what is already written
    } else if (command === 'resize') {
      term.resize(Number(args[0]), Number(args[1]));
      answer({ ok: true });
    } else {
      answer({ error: `unknown command ${command}` });
    }
  });
}

main();
