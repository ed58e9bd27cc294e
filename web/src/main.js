// The page: zarn's console in a terminal, pictures in, zarn's files out, the palettes
// side by side, and window.zarnPage for scripts.
import { Terminal } from '@xterm/xterm';
import '@xterm/xterm/css/xterm.css';
import './style.css';
import { LineDiscipline } from './line-discipline.js';
import { ZarnSession } from './zarn-session.js';
import { plainFilesOf, imageOfPlain } from './picture.js';
import { comparePalettes, warmUp } from './compare.js';

const $ = (selector) => document.querySelector(selector);

const terminal = new Terminal({
  cols: 80,
  rows: 32,
  convertEol: false,
  cursorBlink: true,
  fontFamily: 'DejaVu Sans Mono, Menlo, Consolas, monospace',
  fontSize: 14,
  theme: { background: '#101418' },
});
terminal.open($('#terminal'));

const keys = new LineDiscipline((echo) => terminal.write(echo));
let session;

function status(text) {
  $('#status').textContent = text;
}

function type(text) {
  keys.type(text);
  session.keysTyped();
}

terminal.onData((data) => {
  if (session && session.state !== 'ended') type(data);
});

// --- files zarn writes ----------------------------------------------------------

function canvasOf(image) {
  const canvas = document.createElement('canvas');
  canvas.width = image.width;
  canvas.height = image.height;
  canvas.getContext('2d').putImageData(image, 0, 0);
  return canvas;
}

function download(name, blob) {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = name;
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 10000);
}

function showFile(name, bytes) {
  if (!bytes) return;
  const card = document.createElement('figure');
  card.className = 'file';
  const image = imageOfPlain(bytes);
  if (image) card.append(canvasOf(image));
  const caption = document.createElement('figcaption');
  caption.textContent = image ? `${name} (${image.width} × ${image.height})` : name;
  const plain = document.createElement('button');
  plain.textContent = `Download ${name}`;
  plain.onclick = () => download(name, new Blob([bytes]));
  caption.append(document.createElement('br'), plain);
  if (image) {
    const png = document.createElement('button');
    png.textContent = 'Download PNG';
    const pngName = name.replace(/\.[^.]*$/, '') + '.png';
    png.onclick = () => card.querySelector('canvas').toBlob((blob) => download(pngName, blob));
    caption.append(' ', png);
  }
  card.append(caption);
  $('#files').prepend(card);
}

// --- pictures in ----------------------------------------------------------------

let lastPicture = null;

async function bringIn(file) {
  status(`Reading ${file.name} ...`);
  try {
    const made = await plainFilesOf(file);
    for (const kind of ['colour', 'grey']) session.addFile(made[kind].name, made[kind].bytes);
    lastPicture = made;
    const note = (kind, label) =>
      `${label}: type <code>${made[kind].name}</code>` +
      (made[kind].scaled
        ? ` (scaled down from ${made.width} × ${made.height} to ${made[kind].width} × ${made[kind].height}, zarn's limit)`
        : ` (${made[kind].width} × ${made[kind].height})`);
    $('#picture-note').innerHTML =
      `${note('colour', 'Colour, menu 1')}<br>${note('grey', 'Grey, menu 2')}`;
    $('#compare-button').disabled = false;
    status(`${file.name} is in the folder.`);
  } catch (error) {
    status(`The browser cannot read ${file.name} as a picture.`);
  }
}

$('#picture').addEventListener('change', (event) => {
  if (event.target.files[0]) bringIn(event.target.files[0]);
});
const drop = $('#drop');
drop.addEventListener('dragover', (event) => {
  event.preventDefault();
  drop.classList.add('over');
});
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
drop.addEventListener('drop', (event) => {
  event.preventDefault();
  drop.classList.remove('over');
  if (event.dataTransfer.files[0]) bringIn(event.dataTransfer.files[0]);
});

$('#compare-button').addEventListener('click', async () => {
  if (!lastPicture) return;
  $('#compare-button').disabled = true;
  try {
    await comparePalettes(lastPicture, $('#compare'), status);
  } finally {
    $('#compare-button').disabled = false;
  }
});

// --- the program ----------------------------------------------------------------

async function start() {
  session = await ZarnSession.create({
    lines: keys,
    onOutput: (bytes) => {
      // For the benchmark: when the first screen reached the terminal.
      if (!performance.getEntriesByName('zarn-first-screen').length) performance.mark('zarn-first-screen');
      terminal.write(bytes);
    },
    // Shown once the program waits again: the conversion is not held up by the picture.
    onFileClosed: (name) => setTimeout(() => showFile(name, session.fileBytes(name)), 0),
  });
  window.zarnPage = {
    type: (text) => type(String(text)),
    output: () => session.output(),
    addFile: (name, bytes) => session.addFile(String(name), new Uint8Array(bytes)),
    fileBytes: (name) => session.fileBytes(String(name)),
    done: () => session.done(),
  };
  terminal.focus();
  const finished = session.run();
  session.done().then(() => setTimeout(warmUp, 0));
  const code = await finished;
  if (code === null) {
    terminal.write(`\r\n[zarn stopped: ${session.error}]\r\n`);
    status('zarn stopped.');
    return;
  }
  terminal.write(`\r\n[zarn ended with exit code ${code}. Reload the page to start again.]\r\n`);
  status(`zarn ended (exit code ${code}).`);
}

start();
