// The page: zarn's console in a terminal, pictures in, zarn's files out, the palettes
// side by side (at zarn's limit, or at the picture's own size by zarn's library), and
// window.zarnPage for scripts. zarn itself runs in workers (zarn-worker.js), pictures
// are decoded in another (picture-worker.js) and reduced at their own size in a third
// (full-size-worker.js): this thread only shows.
import '@xterm/xterm/css/xterm.css';
import './style.css';
import { PageTerminal } from './terminal.js';
import { TerminalZarn, ZarnWorker, compiledProgram } from './zarn-client.js';
import { indexedPng } from './png.js';
import { openViewer, setUpViewer } from './viewer.js';
import { PALETTES } from './palettes.js';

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

// The status line: what zarn wrote last (said until the next answer goes to zarn), then
// what zarn does.
let written = '';
let doing = WORDS.starting;
function showState() {
  status(written ? `${written} ${doing}` : doing);
}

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
    if (state === 'running') written = '';
    $('#restart').hidden = true;
    doing = WORDS[state];
    showState();
  },
  onFile: (file) => {
    const card = showResult(file, zarn.worker, $('#files'));
    written = `zarn wrote ${file.name} (${sizeOf(file)}): its card is under "3. Files zarn writes".`;
    showState();
    // In sight, where the eye is; the focus stays where it is (the terminal, typically).
    card.scrollIntoView({ block: 'nearest' });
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
  doing = words;
  showState();
  $('#restart').hidden = code === null;
}

$('#restart').addEventListener('click', () => {
  terminal.reset();
  terminal.note('\r\n');
  zarn.restart();
  terminal.terminal.focus();
});

// The skip link goes on into the terminal itself.
$('#skip').addEventListener('click', (event) => {
  event.preventDefault();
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

// A file's name as a key that puts it into the answer field, in sight, for Send.
function nameKey(name) {
  const key = make('button', { className: 'name', type: 'button' }, [make('code', { textContent: name })]);
  key.setAttribute('aria-label', `Put ${name} in the answer field`);
  key.addEventListener('click', () => {
    $('#answer-text').value = name;
    status(`${name} is in the answer field: Send gives it to zarn.`);
    $('#answer-form').scrollIntoView({ block: 'nearest' });
  });
  return key;
}

// Takes a card away and gives the focus to the same key of the card that takes its place
// (the next, or else the one before), or else to the heading of its list.
function removeCard(card, heading) {
  const neighbour = card.nextElementSibling ?? card.previousElementSibling;
  const hadFocus = card.contains(document.activeElement);
  card.remove();
  if (hadFocus) (neighbour?.querySelector('button.remove') ?? heading).focus();
}

// --- files zarn writes, and the palettes' results -----------------------------------

let results = 0; // results shown, for the warning before leaving

const sizeOf = (file) =>
  file.width ? `${file.width} × ${file.height}, ${file.colours} ${file.colours === 1 ? 'colour' : 'colours'}` : mib(file.size);

// A card for a file zarn wrote (in the terminal's folder, or the comparison's):
// a smooth preview that opens the full view, downloads, and removal.
function showResult(file, worker, container, { label, answers } = {}) {
  const card = make('figure', { className: 'file' });
  card.dataset.name = file.name;
  const title = label ?? file.name;
  const caption = make('figcaption');
  if (label) caption.append(make('strong', { textContent: label }), make('br'), `answers ${answers}`, make('br'), sizeOf(file));
  else caption.append(nameKey(file.name), ` ${sizeOf(file)}`);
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
    const remove = make('button', { className: 'remove', textContent: 'Remove' });
    remove.setAttribute('aria-label', `Remove ${file.name} from zarn's folder`);
    remove.addEventListener('click', () => {
      zarn.remove(file.name);
      removeCard(card, $('#files-heading'));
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
const picturesWaiting = new Map(); // id -> the File
let nextPicture = 1;
// The pictures in zarn's folder, as their cards hold them: { colour, grey } (the names of
// their files; either may be missing), and for a picture the browser decoded, `file` (the
// picture itself) and its own size. `latest` is what the section's Compare converts.
let latest = null;
const bitmapsWaiting = new Map(); // id -> resolve, for the full view at the own size

const STEP = {
  decoding: 'decoding',
  'scaling for colour': 'scaling it for zarn, colour',
  'scaling for grey': 'scaling it for zarn, grey',
  preview: 'making its preview',
};

function bringIn(files) {
  for (const file of files) {
    const id = nextPicture++;
    picturesWaiting.set(id, file);
    pictures.postMessage({ id, file });
  }
  showProgress();
}

function showProgress(step) {
  const progress = $('#picture-progress');
  progress.hidden = picturesWaiting.size === 0;
  if (!picturesWaiting.size) return;
  const [{ name }] = picturesWaiting.values();
  status(`Bringing in ${name}${step ? `: ${STEP[step]}` : ''} ...` + (picturesWaiting.size > 1 ? ` (${picturesWaiting.size - 1} more waiting)` : ''));
}

// A card for a picture in zarn's folder: for each of its files, what to type (a key puts
// the name into the answer field); the palettes compared on it; its removal.
function inputCard(entries, thumbnail, inputs) {
  const card = make('li', { className: 'input' });
  card.dataset.name = entries[0].name;
  card.dataset.files = entries.map((entry) => entry.name).join(' ');
  card.inputs = inputs;
  const first = entries[0].name;
  if (thumbnail) card.append(showBitmap(thumbnail, `${first}: the picture`));
  const text = make(
    'div',
    { className: 'names' },
    entries.map(({ label, name, detail }) => make('p', {}, [`${label}: type `, nameKey(name), ` (${detail})`])),
  );
  const compare = make('button', { textContent: 'Compare palettes' });
  compare.setAttribute('aria-label', `Compare palettes on ${first}`);
  compare.addEventListener('click', () => comparePalettes(inputs));
  const remove = make('button', { className: 'remove', textContent: 'Remove' });
  remove.setAttribute('aria-label', `Remove ${first} from zarn's folder`);
  remove.addEventListener('click', () => {
    for (const name of card.dataset.files.split(' ')) zarn.remove(name);
    removeCard(card, $('#pictures-heading'));
    if (compared === inputs) clearComparison();
    if (latest === inputs) latest = $('#inputs li')?.inputs ?? null;
    updateCompare();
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

const listed = (names) => names.join(' and ');

pictures.onmessage = async ({ data }) => {
  if (data.type === 'progress') {
    showProgress(data.step);
    return;
  }
  if (data.type === 'bitmap') {
    bitmapsWaiting.get(data.id)?.(data.bitmap);
    bitmapsWaiting.delete(data.id);
    return;
  }
  const file = picturesWaiting.get(data.id);
  const name = file.name;
  picturesWaiting.delete(data.id);
  showProgress();
  if (data.error) {
    const why = {
      unreadable: `The browser cannot read ${name} as a picture.`,
      large: `${name} is larger than any picture zarn takes.`,
      memory: `The browser has no memory left to bring in ${name}.`,
    }[data.error];
    pictureNote(why);
    return;
  }
  // zarn's folder gives each file a free name: nothing in it is replaced.
  let added;
  let entries;
  let inputs;
  let thumbnail = null;
  if (data.plain) {
    const { name: plainName, bytes, channels } = data.plain;
    added = await zarn.addFile(plainName, bytes);
    if (added?.ok) {
      const [given] = added.names;
      inputs = channels === 3 ? { colour: given } : { grey: given };
      entries = [{ label: channels === 3 ? 'Colour, menu 1' : 'Grey, menu 2', name: given, detail: "zarn's own file, as it is" }];
    }
  } else {
    const { made } = data;
    added = await zarn.addPicture([made.colour, made.grey]);
    if (added?.ok) {
      const [colour, grey] = added.names;
      inputs = { colour, grey, file, width: made.width, height: made.height };
      const detail = (kind) =>
        made[kind].scaled
          ? `scaled down from ${made.width} × ${made.height} to ${made[kind].width} × ${made[kind].height}, zarn's limit`
          : `${made[kind].width} × ${made[kind].height}`;
      entries = [
        { label: 'Colour, menu 1', name: colour, detail: detail('colour') },
        { label: 'Grey, menu 2', name: grey, detail: detail('grey') },
      ];
      thumbnail = made.thumbnail;
    }
  }
  if (!added?.ok) {
    pictureNote(`The browser has no memory left for ${name}: remove some files and bring it in again.`);
    return;
  }
  const { taken } = added;
  pictureNote(
    `${name} is in the folder as ${listed(added.names)}` +
      (taken.length ? ` (${listed(taken)} ${taken.length > 1 ? 'were' : 'was'} taken already).` : '.'),
  );
  latest = inputs;
  $('#inputs').prepend(inputCard(entries, thumbnail, inputs));
  updateCompare();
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

// A picture decoded by the picture worker, for the full view (null when it cannot be).
function bitmapOf(file, white) {
  const id = nextPicture++;
  return new Promise((resolve) => {
    bitmapsWaiting.set(id, resolve);
    pictures.postMessage({ type: 'bitmap', id, file, white });
  });
}

// --- the palettes side by side ----------------------------------------------------

let ownSize = false; // the comparison at the picture's own size, rather than zarn's limit
let compared = null; // the inputs whose palettes are shown
let comparing = null; // the cards of the comparison under way, by file name
let busy = false; // a comparison is under way
let warmed;
const warm = new Promise((resolve) => (warmed = resolve));

function updateCompare() {
  $('#compare-button').disabled = busy || !latest;
}

for (const [id, own] of [['#size-limit', false], ['#size-own', true]]) {
  $(id).addEventListener('click', () => {
    ownSize = own;
    $('#size-limit').setAttribute('aria-pressed', String(!own));
    $('#size-own').setAttribute('aria-pressed', String(own));
  });
}

// The cards of a comparison, waiting for their results.
function comparisonCards(palettes, name) {
  comparing = new Map();
  const container = $('#compare');
  container.replaceChildren();
  for (const palette of palettes) {
    const card = make('figure', { className: 'file waiting' }, [
      make('figcaption', {}, [make('strong', { textContent: palette.label }), make('br'), `answers ${palette.answers.join(', ')}`]),
    ]);
    card.dataset.name = name(palette);
    container.append(card);
    comparing.set(card.dataset.name, { palette, card });
  }
  const progress = $('#compare-progress');
  progress.max = palettes.length;
  progress.value = 0;
  progress.hidden = false;
  status(`Converting with every palette: 0 of ${palettes.length} ...`);
}

function compareStep() {
  const progress = $('#compare-progress');
  progress.value += 1;
  status(`Converting with every palette: ${progress.value} of ${progress.max} ...`);
}

function compareEnded(words) {
  busy = false;
  $('#compare-progress').hidden = true;
  updateCompare();
  status(words);
}

let comparison;
function startComparison() {
  comparison = new ZarnWorker('compare', (message) => {
    switch (message.type) {
      case 'ready':
        warmed();
        break;
      case 'comparing':
        comparisonCards(message.palettes, (palette) => `palette${palette.index}.${palette.answers[0] === '2' ? 'pgm' : 'ppm'}`);
        break;
      case 'file': {
        const entry = comparing?.get(message.name);
        if (!entry) break;
        showResult(message, comparison, $('#compare'), { label: entry.palette.label, answers: entry.palette.answers.join(', ') });
        compareStep();
        break;
      }
      case 'ended':
        if (busy) compareEnded('The palettes are side by side below: open one to see it large, or download it.');
        break;
      case 'crashed':
        compareEnded('The comparison stopped: the browser has no memory left for it.');
        break;
    }
  });
  comparison.start();
}

// The comparison's results gone, with the memory they took: its zarn starts afresh.
function clearComparison() {
  $('#compare').replaceChildren();
  comparing = null;
  compared = null;
  fullSize?.end();
  fullSize = null;
  comparison.worker.terminate();
  startComparison();
  if (busy) compareEnded('');
}

// inputs: as the picture's card holds them; at zarn's limit the comparison gets the
// bytes of the files from the terminal's zarn, at the picture's own size it decodes the
// picture itself.
async function comparePalettes(inputs) {
  busy = true;
  updateCompare();
  // The heading of the results takes the focus, and so comes into view.
  $('#palettes-heading').focus();
  if (ownSize && inputs.file) {
    compared = inputs;
    compareOwnSize(inputs);
    return;
  }
  status('Converting with every palette ...');
  const message = { type: 'compare' };
  for (const kind of ['colour', 'grey']) {
    if (!inputs[kind]) continue;
    const bytes = await zarn.bytes(inputs[kind]);
    if (bytes) message[kind] = { name: inputs[kind], bytes };
  }
  if (!message.colour && !message.grey) {
    compareEnded("That picture is no longer in zarn's folder.");
    return;
  }
  compared = inputs;
  comparison.send(message);
}

// --- the palettes at the picture's own size, by zarn's library -------------------------

let fullSize = null; // the comparison under way: { end }

const ownSizeName = (palette) => `palette${palette.index}-own-size.png`;
// The palettes in the order they are handed out, the longest work first, so that two
// workers end close together: the larger palettes make the larger PNGs.
const OWN_SIZE_ORDER = [5, 4, 3, 2, 1, 0, 6];

// The palettes on the picture at its own size, by zarn's library in full-size workers:
// one decodes the picture and, where the browser has a second core, shares its samples
// with a second; each worker takes the next palette when it is free. A worker that runs
// out of memory gives its palette back to the other, if there is one.
async function compareOwnSize(inputs) {
  fullSize?.end();
  const workers = new Set();
  const run = {
    end: () => {
      for (const worker of workers) worker.terminate();
      workers.clear();
    },
  };
  fullSize = run;
  const program = await compiledProgram('zarn-library.wasm');
  if (fullSize !== run) return;
  comparisonCards(PALETTES, ownSizeName);
  status(`Converting ${inputs.width} × ${inputs.height} with every palette, at its own size: 0 of ${PALETTES.length} ...`);
  const waiting = OWN_SIZE_ORDER.map((index) => PALETTES[index]);
  let left = waiting.length;
  const given = new Map(); // worker -> its palette under way
  const idle = [];
  const finish = (words) => {
    run.end();
    if (fullSize !== run) return;
    fullSize = null;
    compareEnded(words);
  };
  const memory = 'The comparison at the own size stopped: the browser has no memory left for it.';
  const next = (worker) => {
    const palette = waiting.shift();
    if (!palette) {
      idle.push(worker);
      return;
    }
    given.set(worker, palette);
    worker.postMessage({ type: 'palette', index: palette.index, palette: palette.library, grey: Boolean(palette.grey) });
  };
  const lost = (worker) => {
    worker.terminate();
    workers.delete(worker);
    const palette = given.get(worker);
    given.delete(worker);
    if (palette) waiting.unshift(palette);
    if (!workers.size) finish(memory);
    else if (palette && idle.length) next(idle.shift());
  };
  const started = (message) => {
    const worker = new Worker(new URL('full-size-worker.js', document.baseURI));
    workers.add(worker);
    worker.postMessage({ type: 'start', program });
    worker.onmessage = ({ data }) => {
      if (fullSize !== run || !workers.has(worker)) return;
      switch (data.type) {
        case 'samples':
          started({ type: 'samples', width: data.width, height: data.height, samples: data.samples });
          break;
        case 'ready':
          next(worker);
          break;
        case 'result':
          given.delete(worker);
          ownSizeResult(data, PALETTES[data.index], inputs);
          compareStep();
          if (--left === 0) {
            finish(`The palettes at the picture's own size, ${inputs.width} × ${inputs.height}, are side by side below: open one to see it large, or download it as PNG.`);
          } else {
            next(worker);
          }
          break;
        case 'failed':
          if (data.error === 'large') {
            finish(`At its own size, ${data.width} × ${data.height}, the picture is larger than the page reduces (50 million pixels).`);
          } else if (data.error === 'unreadable') {
            finish('The browser cannot read that picture any more.');
          } else {
            lost(worker);
          }
          break;
      }
    };
    worker.onerror = (event) => {
      event.preventDefault?.();
      if (fullSize === run && workers.has(worker)) lost(worker);
    };
    worker.postMessage(message, message.samples ? [message.samples] : []);
  };
  started({ type: 'decode', file: inputs.file, share: (navigator.hardwareConcurrency ?? 1) > 1 });
}

// A card of a result at the picture's own size: its preview opens the full view (the
// PNG decoded, against the picture itself), and it downloads as that PNG.
function ownSizeResult(result, palette, inputs) {
  const name = ownSizeName(palette);
  const entry = comparing?.get(name);
  if (!entry) return;
  const card = make('figure', { className: 'file' });
  card.dataset.name = name;
  const title = `${palette.label}, at the picture's own size`;
  const open = make('button', { className: 'preview', title: 'Open large' }, [showBitmap(result.thumbnail, `${title}: the result, reduced`)]);
  open.setAttribute('aria-label', `Open ${title} large`);
  open.addEventListener('click', async () => {
    status(`Opening ${title} ...`);
    const [after, before] = await Promise.all([bitmapOf(result.png, false), bitmapOf(inputs.file, true)]);
    if (!after) {
      status('The browser has no memory left to show that result large.');
      return;
    }
    status(`${title}: ${result.width} × ${result.height}.`);
    openViewer(title, after, before);
  });
  const png = make('button', { textContent: 'PNG' });
  png.setAttribute('aria-label', `Download ${name}`);
  png.addEventListener('click', () => download(name, result.png));
  const colours = `${result.colours} ${result.colours === 1 ? 'colour' : 'colours'}`;
  card.append(
    open,
    make('figcaption', {}, [
      make('strong', { textContent: palette.label }),
      make('br'),
      `answers ${palette.answers.join(', ')}`,
      make('br'),
      `${result.width} × ${result.height} (its own size), ${colours}`,
      make('div', { className: 'buttons' }, [png]),
    ]),
  );
  entry.card.replaceWith(card);
}

$('#compare-button').addEventListener('click', () => latest && comparePalettes(latest));

// --- start ------------------------------------------------------------------------

setUpViewer();
window.zarnPage = {
  type: (text) => terminal.type(String(text)),
  output: () => zarn.output(),
  // A promise of the name the file has in zarn's folder: its own, or a free one like it.
  addFile: (name, bytes) => zarn.addFile(String(name), new Uint8Array(bytes)).then((added) => (added?.ok ? added.names[0] : null)),
  // Promises: the files live in zarn's worker.
  fileBytes: (name) => zarn.bytes(String(name)),
  pixels: (name) => zarn.pixels(String(name)),
  done: () => zarn.done(),
  // Settles once the compiled program has run a small conversion (see zarn-worker.js).
  warm: () => warm,
};
// The comparison's zarn starts once the terminal's has shown its first screen, and
// warms the compiled program up for the terminal's first conversion.
zarn.done().then(() => startComparison());

if ('serviceWorker' in navigator && location.protocol !== 'file:') {
  navigator.serviceWorker.register('sw.js').catch(() => {});
}
