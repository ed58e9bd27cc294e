// A worker that runs zarn, so that the page never waits for it. Two kinds:
//   - the terminal's zarn: its console reads wait for the lines the page's terminal sends
//     (on memory shared with the page where it can, otherwise suspended by the
//     instrumented build), and it keeps zarn's folder;
//   - the palette comparison's zarn: given all its answers at once, it converts one
//     picture with every palette and keeps the results.
// The folder's files that the worker can rebuild byte for byte (the pictures zarn wrote,
// the pictures brought in through the page) are kept in a compact form between uses.
import createZarnModule from 'zarn-wasm-loader';
import createZarnAsyncModule from 'zarn-wasm-loader-async';
import { MailboxReceiver } from './mailbox.js';
import { MadePicture, columnPictureOf, samplesOfPlain } from './held-forms.js';
import { freeNames } from './names.js';
import { PALETTES } from './palettes.js';
import { THUMBNAIL, fitted, reducedBitmap, rgbaOf } from './raster.js';

const encoder = new TextEncoder();

let zarn = null; // the module instance
let kind = 'terminal';
let mailbox = null; // on shared memory: where the page's messages arrive
let lines = []; // lines typed and not taken (Uint8Array, its line end a line feed; empty: end of data)
let interrupted = false;
let taken = 0; // lines taken by the program since the worker started
let consoleBytes = [];
const shelf = new Map(); // name -> held form of a file of the folder
let closed = []; // files the program created and closed since the last tidy
let lastOpened = null; // the input of the conversion under way
const sources = new Map(); // a file zarn wrote -> the file it read before
let running = false;
let lineWaiter = null; // the suspended build: the pending read
let answers = null; // the comparison: the answers of the run under way

function post(message, transfer = []) {
  postMessage(message, transfer);
}

// --- names and bytes in the module's memory -------------------------------------

function withName(name, action) {
  const bytes = encoder.encode(name + '\0');
  const pointer = zarn._malloc(bytes.length);
  if (!pointer) throw new Error('no memory');
  zarn.HEAPU8.set(bytes, pointer);
  try {
    return action(pointer);
  } finally {
    zarn._free(pointer);
  }
}

// The blocks of a file of the folder, as views of the module's memory.
function blocksOf(name) {
  return withName(name, (pointer) => {
    const size = zarn._zarn_file_size(pointer);
    if (size < 0) return null;
    const block = zarn._zarn_file_block_size();
    const blocks = [];
    for (let at = 0, index = 0; at < size; at += block, ++index) {
      const start = zarn._zarn_file_block(pointer, index);
      blocks.push(zarn.HEAPU8.subarray(start, start + Math.min(block, size - at)));
    }
    return blocks;
  });
}

// Fills the blocks of a file just made or restored from a writer of pieces.
function fillBlocks(name, writeTo) {
  withName(name, (pointer) => {
    const block = zarn._zarn_file_block_size();
    let index = 0;
    let at = 0;
    let target = null;
    writeTo((piece) => {
      let from = 0;
      while (from < piece.length) {
        if (!target || at === block) {
          const start = zarn._zarn_file_block(pointer, index++);
          target = zarn.HEAPU8.subarray(start, start + block);
          at = 0;
        }
        const count = Math.min(piece.length - from, block - at);
        target.set(piece.subarray(from, from + count), at);
        at += count;
        from += count;
      }
    });
  });
}

// A file the program wrote, in the column form the module finds in it, or null.
function columnForm(name) {
  const summary = withName(name, (pointer) => zarn._zarn_column_form(pointer));
  if (!summary) return null;
  return columnPictureOf(zarn.HEAP32.slice(summary / 4, summary / 4 + 18), zarn.HEAPU8);
}

function isHeld(name) {
  return withName(name, (pointer) => zarn._zarn_file_held(pointer));
}

// A file put into the folder: its bytes, or a form that writes them. False when the
// module's memory is short.
function putFile(name, size, writeTo) {
  const made = withName(name, (pointer) => zarn._zarn_file_create(pointer, size));
  if (made !== 0) return false;
  fillBlocks(name, writeTo);
  return true;
}

function exists(name) {
  return withName(name, (pointer) => zarn._zarn_file_size(pointer)) >= 0;
}

function removeFile(name) {
  withName(name, (pointer) => zarn._zarn_remove_file(pointer));
  shelf.delete(name);
  sources.delete(name);
}

// The whole bytes of a file of the folder, rebuilt from its form when it is held.
function fileBytes(name) {
  const form = shelf.get(name);
  const held = isHeld(name);
  if (held < 0) return null;
  if (held === 1) {
    const bytes = new Uint8Array(form.size);
    let at = 0;
    form.writeTo((piece) => {
      bytes.set(piece, at);
      at += piece.length;
    });
    return bytes;
  }
  const blocks = blocksOf(name);
  const bytes = new Uint8Array(blocks.reduce((sum, b) => sum + b.length, 0));
  let at = 0;
  for (const b of blocks) {
    bytes.set(b, at);
    at += b.length;
  }
  return bytes;
}

function picturePixels(name) {
  const form = shelf.get(name);
  if (form) return form.pixels();
  const blocks = blocksOf(name);
  return blocks && samplesOfPlain(blocks);
}

// --- the program's calls ----------------------------------------------------------

function flushConsole() {
  if (!consoleBytes.length) return;
  const all = new Uint8Array(consoleBytes.reduce((sum, b) => sum + b.length, 0));
  let at = 0;
  for (const b of consoleBytes) {
    all.set(b, at);
    at += b.length;
  }
  consoleBytes = [];
  post({ type: 'output', bytes: all }, [all.buffer]);
}

// The next line for a read of at most `capacity` bytes into `buffer`: its byte count, or
// undefined when there is none yet.
function takeLine(buffer, capacity) {
  if (interrupted) {
    interrupted = false;
    return -1;
  }
  if (!lines.length) return undefined;
  const line = lines.shift();
  ++taken;
  const count = Math.min(line.length, capacity);
  zarn.HEAPU8.set(line.subarray(0, count), buffer);
  return count;
}

// Lines thrown away count as taken, so that the page can still tell when the program
// waits with nothing left to read.
function dropLines() {
  taken += lines.length;
  lines = [];
}

function readLine(buffer, capacity) {
  flushConsole();
  if (kind === 'compare') {
    const line = answers.shift() ?? new Uint8Array(0);
    zarn.HEAPU8.set(line, buffer);
    return line.length;
  }
  let count = takeLine(buffer, capacity);
  if (count !== undefined) return count;
  post({ type: 'waiting', taken });
  tidy();
  if (mailbox) {
    for (;;) {
      count = takeLine(buffer, capacity);
      if (count !== undefined) return count;
      handle(mailbox.receive(true));
    }
  }
  return new Promise((resolve) => {
    lineWaiter = () => {
      const got = takeLine(buffer, capacity);
      if (got === undefined) return;
      lineWaiter = null;
      resolve(got);
    };
    lineWaiter();
  });
}

function fileClosed(name) {
  if (lastOpened !== null && lastOpened !== name) sources.set(name, lastOpened);
  shelf.delete(name);
  closed.push(name);
  if (kind === 'compare') tidy();
}

// What follows each piece of work, once the page has its answer: files the program
// wrote are taken into their compact form and shown; files whose form can rebuild them
// leave the folder's memory.
function tidy() {
  const names = closed;
  closed = [];
  for (const name of names) {
    const blocks = blocksOf(name);
    if (!blocks) continue;
    const form = columnForm(name);
    const size = blocks.reduce((sum, b) => sum + b.length, 0);
    if (form) shelf.set(name, form);
    const message = { type: 'file', name, size, source: sources.get(name) ?? null };
    const transfer = [];
    if (form) {
      const pixels = form.pixels();
      message.width = form.width;
      message.height = form.height;
      message.channels = form.channels;
      message.colours = pixels.palette.length / 3;
      message.thumbnail = reducedBitmap(rgbaOf(pixels), fitted(form.width, form.height, THUMBNAIL));
      transfer.push(message.thumbnail);
    }
    post(message, transfer);
  }
  for (const [name, form] of shelf) {
    if (isHeld(name) === 0) withName(name, (pointer) => zarn._zarn_file_hold(pointer));
  }
}

// Puts a held file's bytes back for the program.
function fileWanted(name) {
  const form = shelf.get(name);
  if (!form) return;
  if (withName(name, (pointer) => zarn._zarn_file_restore(pointer)) !== 0) {
    post({ type: 'memory' });
    return;
  }
  fillBlocks(name, (sink) => form.writeTo(sink));
}

// --- messages from the page -----------------------------------------------------

function reply(id, result, transfer = []) {
  post({ type: 'reply', id, result }, transfer);
}

// A message the worker cannot carry out for want of memory is answered in words by the
// page; the program and the folder go on as they were.
function handle(message) {
  try {
    carryOut(message);
  } catch (error) {
    console.error(error);
    post({ type: 'memory' });
    if (message.id) reply(message.id, null);
  }
  lineWaiter?.();
}

function carryOut(message) {
  switch (message.type) {
    case 'line':
      lines.push(message.bytes);
      break;
    case 'interrupt':
      // As a terminal's interrupt: the lines typed ahead are gone.
      interrupted = true;
      dropLines();
      break;
    case 'addFile': {
      // A file as the person gave it, byte for byte, under a name nothing has yet.
      const { bytes } = message;
      const taken = [message.name].filter(exists);
      const [name] = freeNames([message.name], exists);
      const ok = putFile(name, bytes.length, (sink) => sink(bytes));
      reply(message.id, { names: [name], taken, ok });
      break;
    }
    case 'addPicture': {
      // A picture's inputs (colour and grey), under one free stem; both or neither.
      const wanted = message.inputs.map((input) => input.name);
      const taken = wanted.filter(exists);
      const names = freeNames(wanted, exists);
      const forms = message.inputs.map((input, i) => new MadePicture({ ...input, name: names[i] }));
      const ok = forms.every((form, i) => putFile(names[i], form.size, (sink) => form.writeTo(sink)));
      if (ok) forms.forEach((form, i) => shelf.set(names[i], form));
      else for (const name of names) removeFile(name);
      reply(message.id, { names, taken, ok });
      if (!running) tidy();
      break;
    }
    case 'remove':
      removeFile(message.name);
      break;
    case 'bytes': {
      const bytes = fileBytes(message.name);
      reply(message.id, bytes, bytes ? [bytes.buffer] : []);
      break;
    }
    case 'pixels': {
      const pixels = picturePixels(message.name);
      reply(message.id, pixels && { ...pixels });
      break;
    }
    case 'run':
      // A fresh start, as a new process on the same terminal would make it.
      interrupted = false;
      dropLines();
      setTimeout(run, 0);
      break;
    case 'compare':
      compare(message);
      break;
  }
}

// One run of the program, to its end.
async function run() {
  if (running) return;
  running = true;
  post({ type: 'running' });
  let code;
  try {
    code = mailbox || kind === 'compare' ? zarn._zarn_run() : await zarn.ccall('zarn_run', 'number', [], [], { async: true });
  } catch (error) {
    code = null;
    console.error(error);
  }
  running = false;
  flushConsole();
  tidy();
  post({ type: 'ended', code });
}

// --- the palette comparison -------------------------------------------------------

// Every palette that fits the picture's files: a colour file takes the six colour ones,
// a grey file black and white.
let compared = []; // the files of the last comparison, inputs and results
function compare({ colour, grey }) {
  // Only the last comparison is kept.
  for (const name of compared) removeFile(name);
  compared = [];
  for (const input of [colour, grey]) {
    if (input) putFile(input.name, input.bytes.length, (sink) => sink(input.bytes));
    if (input) compared.push(input.name);
  }
  const chosen = PALETTES.filter((palette) => (palette.grey ? grey : colour));
  post({ type: 'comparing', palettes: chosen.map(({ label, answers: a, index }) => ({ label, answers: a, index })) });
  const list = [];
  chosen.forEach((palette, n) => {
    const input = palette.grey ? grey.name : colour.name;
    const output = `palette${palette.index}.${palette.grey ? 'pgm' : 'ppm'}`;
    compared.push(output);
    list.push(...palette.answers, input, output, n + 1 < chosen.length ? 'd' : 'ne');
  });
  answers = list.map((answer) => encoder.encode(answer + '\n'));
  run();
}

// A small conversion once after the page has loaded: browsers run WebAssembly through a
// quick compiler first and swap in optimised code only for later calls, and a
// conversion's diffusion is one long call. The workers share the compiled program, so the
// terminal's first conversion runs optimised.
function warmUp() {
  const width = 256;
  const height = 192;
  const samples = new Uint8Array(width * height * 3);
  for (let i = 0; i < samples.length; ++i) samples[i] = (i * 7919) % 256;
  const form = new MadePicture({ channels: 3, width, height, samples, comment: 'warm-up' });
  putFile('warm.ppm', form.size, (sink) => form.writeTo(sink));
  answers = ['1', '4', 'warm.ppm', 'warm27.ppm', 'd', '1', '1', 'warm.ppm', 'warm2.ppm', 'ne'].map((a) =>
    encoder.encode(a + '\n'),
  );
  zarn._zarn_run();
  closed = [];
  for (const name of ['warm.ppm', 'warm27.ppm', 'warm2.ppm']) removeFile(name);
  consoleBytes = [];
}

// --- start ------------------------------------------------------------------------

onmessage = async ({ data }) => {
  if (data.type === 'poke') {
    if (!mailbox) return;
    for (let message = mailbox.receive(false); message; message = mailbox.receive(false)) handle(message);
    return;
  }
  if (data.type !== 'start') {
    handle(data);
    return;
  }
  kind = data.kind;
  if (data.shared) mailbox = new MailboxReceiver(data.shared);
  const create = data.suspending ? createZarnAsyncModule : createZarnModule;
  try {
    zarn = await create({
      instantiateWasm: (imports, receive) => {
        receive(new WebAssembly.Instance(data.program, imports), data.program);
        return {};
      },
      zarnPageSide: {
        readLine,
        write: (bytes) => consoleBytes.push(bytes),
        fileClosed,
        fileOpened: (name) => {
          lastOpened = name;
        },
        fileWanted,
      },
    });
  } catch (error) {
    post({ type: 'failed', reason: String(error) });
    return;
  }
  if (kind === 'compare') {
    warmUp();
    post({ type: 'ready' });
    return;
  }
  post({ type: 'ready' });
  run();
};
