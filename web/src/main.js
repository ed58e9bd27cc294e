// The page: zarn's console in a terminal, pictures in, zarn's files out, the palettes
// side by side, and window.zarnPage for scripts. zarn itself runs in workers
// (zarn-worker.js), pictures are decoded in another (picture-worker.js): this thread
// only shows.
import '@xterm/xterm/css/xterm.css';
import './style.css';
import { PageTerminal } from './terminal.js';
import { TerminalZarn, ZarnWorker } from './zarn-client.js';
import { indexedPng } from './png.js';
import { openViewer, setUpViewer } from './viewer.js';

const $ = (selector) => document.querySelector(selector);
const make = (tag, properties = {}, children = []) => {
  const element = Object.assign(document.createElement(tag), properties);
  element.append(...children);
  return element;
};

function status(text) {
  $('#status').textContent = text;
}

function showBitmap(bitmap, label) {
  const canvas = make('canvas', { width: bitmap.width, height: bitmap.height });
  canvas.getContext('bitmaprenderer').transferFromImageBitmap(bitmap);
  canvas.setAttribute('role', 'img');
  canvas.setAttribute('aria-label', label);
  return canvas;
}

function download(name, blob) {
  const link = make('a', { href: URL.createObjectURL(blob), download: name });
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 60000);
}

const pngName = (name) => name.replace(/\.[^.]*$/, '') + '.png';
const mib = (bytes) => (bytes >= 1 << 20 ? `${(bytes / (1 << 20)).toFixed(1)} MiB` : `${Math.ceil(bytes / 1024)} KiB`);

// --- the terminal's zarn ----------------------------------------------------------

const terminal = new PageTerminal({
  element: $('#terminal'),
  transcript: $('#transcript'),
  onLine: (line) => zarn.line(line),
  onInterrupt: () => zarn.interrupt(),
});

const WORDS = {
  starting: 'Starting zarn ...',
  running: 'zarn is working ...',
  waiting: 'zarn waits for your answer: type it in the terminal or use the answer keys below it.',
};

const zarn = new TerminalZarn({
  onOutput: (bytes) => {
    // For the benchmark: when the first screen reached the terminal.
    if (!performance.getEntriesByName('zarn-first-screen').length) performance.mark('zarn-first-screen');
    terminal.write(bytes);
  },
  onState: (state) => {
    document.body.dataset.zarn = state;
    if (state === 'waiting' || state === 'ended') terminal.flushTranscript();
    if (state === 'ended') {
      ended();
      return;
    }
    $('#restart').hidden = true;
    status(WORDS[state]);
  },
  onFile: (file) => showResult(file, zarn.worker, $('#files')),
  onAdded: ({ name, ok }) => {
    if (!ok) status(`The browser has no memory left for ${name}: remove some files and bring it in again.`);
  },
  onMemory: () => status('The browser has no memory left to open that file: remove some files and try again.'),
});

function ended() {
  terminal.accepting = false;
  const code = zarn.exitCode;
  let words;
  if (code === null) words = `zarn stopped: ${zarn.failure}. The files shown stay here; reload the page to start again.`;
  else if (code === -2) words = 'zarn stopped: the browser has no memory left for it. Remove some files, then start it again.';
  else words = `zarn ended (exit code ${code}).`;
  terminal.note(`\r\n[${words}]\r\n`);
  status(words);
  $('#restart').hidden = code === null;
}

$('#restart').addEventListener('click', () => {
  terminal.reset();
  terminal.note('\r\n');
  zarn.restart();
  terminal.terminal.focus();
});

// The answer bar: the menus' answers as keys, and a field for names.
function answer(text) {
  terminal.type(text + '\r');
}
for (const key of document.querySelectorAll('#answers [data-answer]')) {
  key.addEventListener('click', () => answer(key.dataset.answer));
}
$('#answer-form').addEventListener('submit', (event) => {
  event.preventDefault();
  answer($('#answer-text').value);
  $('#answer-text').value = '';
});

// --- files zarn writes, and the palettes' results -----------------------------------

let results = 0; // results shown, for the warning before leaving

// A card for a file zarn wrote (in the terminal's folder, or the comparison's):
// a smooth preview that opens the full view, downloads, and removal.
function showResult(file, worker, container, { label, answers } = {}) {
  const card = make('figure', { className: 'file' });
  card.dataset.name = file.name;
  const title = label ?? file.name;
  const caption = make('figcaption');
  if (label) caption.append(make('strong', { textContent: label }), make('br'), `answers ${answers}`, make('br'));
  const size = file.width
    ? `${file.width} × ${file.height}, ${file.colours} ${file.colours === 1 ? 'colour' : 'colours'}`
    : mib(file.size);
  caption.append(label ? size : `${file.name} (${size})`);
  const buttons = make('div', { className: 'buttons' });
  if (file.thumbnail) {
    const open = make('button', { className: 'preview', title: 'Open large' }, [
      showBitmap(file.thumbnail, `${title}: the result, reduced`),
    ]);
    open.setAttribute('aria-label', `Open ${title} large`);
    open.addEventListener('click', async () => {
      const pixels = await worker.ask('pixels', file.name);
      const source = file.source ? await worker.ask('pixels', file.source) : null;
      if (pixels) openViewer(title, pixels, source);
    });
    card.append(open);
    const png = make('button', { textContent: 'PNG' });
    png.setAttribute('aria-label', `Download ${pngName(file.name)}`);
    png.addEventListener('click', async () => {
      const pixels = await worker.ask('pixels', file.name);
      if (pixels) download(pngName(file.name), await indexedPng(pixels));
    });
    buttons.append(png);
  }
  const plain = make('button', { textContent: file.name.replace(/^.*\./, '.') });
  plain.setAttribute('aria-label', `Download ${file.name}, zarn's own file`);
  plain.addEventListener('click', async () => {
    const bytes = await worker.ask('bytes', file.name);
    if (bytes) download(file.name, new Blob([bytes]));
  });
  buttons.append(plain);
  if (container === $('#files')) {
    const remove = make('button', { textContent: 'Remove' });
    remove.setAttribute('aria-label', `Remove ${file.name} from zarn's folder`);
    remove.addEventListener('click', () => {
      zarn.remove(file.name);
      card.remove();
      --results;
    });
    buttons.append(remove);
  }
  caption.append(buttons);
  card.append(caption);
  const old = [...container.children].find((c) => c.dataset.name === file.name);
  if (old) old.replaceWith(card);
  else {
    container.prepend(card);
    ++results;
  }
  return card;
}

// A warning before the page is left while results exist: they live only here.
window.addEventListener('beforeunload', (event) => {
  if (results > 0) {
    event.preventDefault();
    event.returnValue = '';
  }
});

// --- pictures in ----------------------------------------------------------------

const pictures = new Worker(new URL('picture-worker.js', document.baseURI));
const picturesWaiting = new Map(); // id -> the file's name
let nextPicture = 1;
let latest = null; // the last picture brought in: what the comparison converts

const STEP = {
  decoding: 'decoding',
  'scaling for colour': 'scaling it for zarn, colour',
  'scaling for grey': 'scaling it for zarn, grey',
  preview: 'making its preview',
};

function bringIn(files) {
  for (const file of files) {
    const id = nextPicture++;
    picturesWaiting.set(id, file.name);
    pictures.postMessage({ id, file });
  }
  showProgress();
}

function showProgress(step) {
  const progress = $('#picture-progress');
  progress.hidden = picturesWaiting.size === 0;
  if (!picturesWaiting.size) return;
  const [name] = picturesWaiting.values();
  status(`Bringing in ${name}${step ? `: ${STEP[step]}` : ''} ...` + (picturesWaiting.size > 1 ? ` (${picturesWaiting.size - 1} more waiting)` : ''));
}

// A card for a picture in zarn's folder: what to type for it, the palettes compared on
// it, and its removal. `inputs` is what the comparison converts.
function inputCard(name, note, thumbnail, inputs) {
  const card = make('li', { className: 'input' });
  card.dataset.name = name;
  if (thumbnail) card.append(showBitmap(thumbnail, `${name}: the picture`));
  const text = make('p');
  text.innerHTML = note;
  const compare = make('button', { textContent: 'Compare palettes' });
  compare.setAttribute('aria-label', `Compare palettes on ${name}`);
  compare.addEventListener('click', () => comparePalettes(inputs));
  const remove = make('button', { textContent: 'Remove' });
  remove.setAttribute('aria-label', `Remove ${name} from zarn's folder`);
  remove.addEventListener('click', () => {
    for (const n of card.dataset.files.split(' ')) zarn.remove(n);
    card.remove();
  });
  card.append(text, make('div', { className: 'buttons' }, [compare, remove]));
  return card;
}

// What became of a picture: in the status line, and beside the chooser, where it stays
// when zarn's next state takes the status line (a picture chosen while zarn starts is in
// before zarn waits for its first answer).
function pictureNote(text) {
  status(text);
  $('#picture-note').textContent = text;
}

pictures.onmessage = ({ data }) => {
  if (data.type === 'progress') {
    showProgress(data.step);
    return;
  }
  const name = picturesWaiting.get(data.id);
  picturesWaiting.delete(data.id);
  showProgress();
  let card;
  if (data.error) {
    const why = {
      unreadable: `The browser cannot read ${name} as a picture.`,
      large: `${name} is larger than any picture zarn takes.`,
      memory: `The browser has no memory left to bring in ${name}.`,
    }[data.error];
    pictureNote(why);
    return;
  }
  if (data.plain) {
    const { name: plainName, bytes, channels } = data.plain;
    zarn.addFile(plainName, bytes);
    latest = channels === 3 ? { colour: plainName } : { grey: plainName };
    const menu = channels === 3 ? 'Colour, menu 1' : 'Grey, menu 2';
    card = inputCard(plainName, `${menu}: type <code>${plainName}</code> (zarn's own file, as it is)`, null, latest);
    card.dataset.files = plainName;
    pictureNote(`${name} is in the folder as ${plainName}.`);
  } else {
    const { made } = data;
    zarn.addPicture(made.colour);
    zarn.addPicture(made.grey);
    latest = { colour: made.colour.name, grey: made.grey.name };
    const note = (kind, label) =>
      `${label}: type <code>${made[kind].name}</code>` +
      (made[kind].scaled
        ? ` (scaled down from ${made.width} × ${made.height} to ${made[kind].width} × ${made[kind].height}, zarn's limit)`
        : ` (${made[kind].width} × ${made[kind].height})`);
    const text = `${note('colour', 'Colour, menu 1')}<br>${note('grey', 'Grey, menu 2')}`;
    card = inputCard(made.colour.name, text, made.thumbnail, latest);
    card.dataset.files = `${made.colour.name} ${made.grey.name}`;
    pictureNote(`${name} is in the folder.`);
  }
  const old = [...$('#inputs').children].find((c) => c.dataset.name === card.dataset.name);
  if (old) old.replaceWith(card);
  else $('#inputs').prepend(card);
  $('#compare-button').disabled = false;
};

$('#picture').addEventListener('change', (event) => {
  bringIn([...event.target.files]);
  event.target.value = '';
});
// Pictures dropped anywhere on the page, or pasted.
document.addEventListener('dragover', (event) => {
  event.preventDefault();
  document.body.classList.add('dropping');
});
document.addEventListener('dragleave', (event) => {
  if (!event.relatedTarget) document.body.classList.remove('dropping');
});
document.addEventListener('drop', (event) => {
  event.preventDefault();
  document.body.classList.remove('dropping');
  if (event.dataTransfer.files.length) bringIn([...event.dataTransfer.files]);
});
document.addEventListener('paste', (event) => {
  const files = [...(event.clipboardData?.files ?? [])];
  if (!files.length) return;
  event.preventDefault();
  bringIn(files);
});

// --- the palettes side by side ----------------------------------------------------

let comparing = null; // the cards of the comparison under way, by file name
let warmed;
const warm = new Promise((resolve) => (warmed = resolve));
const comparison = new ZarnWorker('compare', (message) => {
  switch (message.type) {
    case 'ready':
      warmed();
      break;
    case 'comparing': {
      comparing = new Map();
      const container = $('#compare');
      container.replaceChildren();
      message.palettes.forEach((palette) => {
        const name = `palette${palette.index}.${palette.answers[0] === '2' ? 'pgm' : 'ppm'}`;
        const card = make('figure', { className: 'file waiting' }, [
          make('figcaption', {}, [make('strong', { textContent: palette.label }), make('br'), `answers ${palette.answers.join(', ')}`]),
        ]);
        card.dataset.name = name;
        container.append(card);
        comparing.set(name, { palette, card });
      });
      $('#compare-progress').max = message.palettes.length;
      $('#compare-progress').value = 0;
      $('#compare-progress').hidden = false;
      status(`Converting with every palette: 0 of ${message.palettes.length} ...`);
      break;
    }
    case 'file': {
      const entry = comparing?.get(message.name);
      if (!entry) break;
      showResult(message, comparison, $('#compare'), { label: entry.palette.label, answers: entry.palette.answers.join(', ') });
      const progress = $('#compare-progress');
      progress.value += 1;
      status(`Converting with every palette: ${progress.value} of ${progress.max} ...`);
      break;
    }
    case 'ended':
      $('#compare-progress').hidden = true;
      $('#compare-button').disabled = false;
      if (comparing) status('The palettes are side by side below: open one to see it large, or download it.');
      break;
    case 'crashed':
      $('#compare-button').disabled = false;
      status('The comparison stopped: the browser has no memory left for it.');
      break;
  }
});

// inputs: { colour, grey }, the names of the picture's files in zarn's folder (either may
// be missing); the comparison gets their bytes from the terminal's zarn.
async function comparePalettes(inputs) {
  $('#compare-button').disabled = true;
  status('Converting with every palette ...');
  const message = { type: 'compare' };
  for (const kind of ['colour', 'grey']) {
    if (!inputs[kind]) continue;
    const bytes = await zarn.bytes(inputs[kind]);
    if (bytes) message[kind] = { name: inputs[kind], bytes };
  }
  if (!message.colour && !message.grey) {
    status('That picture is no longer in zarn\'s folder.');
    $('#compare-button').disabled = false;
    return;
  }
  comparison.send(message);
  $('#palettes-heading').scrollIntoView({ behavior: 'smooth', block: 'start' });
}

$('#compare-button').addEventListener('click', () => latest && comparePalettes(latest));

// --- start ------------------------------------------------------------------------

setUpViewer();
window.zarnPage = {
  type: (text) => terminal.type(String(text)),
  output: () => zarn.output(),
  addFile: (name, bytes) => zarn.addFile(String(name), new Uint8Array(bytes)),
  // Promises: the files live in zarn's worker.
  fileBytes: (name) => zarn.bytes(String(name)),
  pixels: (name) => zarn.pixels(String(name)),
  done: () => zarn.done(),
  // Settles once the compiled program has run a small conversion (see zarn-worker.js).
  warm: () => warm,
};
// The comparison's zarn starts once the terminal's has shown its first screen, and
// warms the compiled program up for the terminal's first conversion.
zarn.done().then(() => comparison.start());

if ('serviceWorker' in navigator && location.protocol !== 'file:') {
  navigator.serviceWorker.register('sw.js').catch(() => {});
}
