// The chosen picture through all seven palettes, side by side: a second zarn, separate
// from the one in the terminal, is given the answers that choose each palette.
import { ZarnSession } from './zarn-session.js';
import { imageOfPlain } from './picture.js';

export const PALETTES = [
  { label: '2 colours', answers: ['1', '1'] },
  { label: '5 colours, more grainy', answers: ['1', '2', '1'] },
  { label: '5 colours, less grainy', answers: ['1', '2', '2'] },
  { label: '8 colours', answers: ['1', '3'] },
  { label: '27 colours', answers: ['1', '4'] },
  { label: '64 colours', answers: ['1', '5'] },
  { label: 'black and white (the grey path)', answers: ['2'], grey: true },
];
const CROP = { width: 160, height: 120 };
const encoder = new TextEncoder();

// Answers handed over one line per read, like keys typed ahead.
class Answers {
  constructor(lines) {
    this.lines = lines.map((line) => encoder.encode(line + '\n'));
    this.interrupted = false;
  }
  takeLine() {
    return this.lines.shift() ?? new Uint8Array(0);
  }
}

let zarn = null;
// One program run at a time in this instance.
let queue = Promise.resolve();
function inTurn(work) {
  const turn = queue.then(work);
  queue = turn.catch(() => {});
  return turn;
}

// A small conversion run once after the page has loaded, in this second instance. The
// browser first runs WebAssembly through a quick compiler and swaps in optimised code
// only for later calls; the diffusion and the number reading run as one long call per
// conversion, so without this the person's first conversion would run unoptimised, at
// a third of the speed. Both instances share the compiled code.
export function warmUp() {
  return inTurn(async () => {
    zarn ??= await ZarnSession.create({ lines: null });
    const width = 256;
    const height = 192;
    const samples = [];
    for (let i = 0; i < width * height * 3; ++i) samples.push((i * 7919) % 256);
    zarn.addFile('warm.ppm', encoder.encode(`P3\n# warm-up\n${width} ${height}\n255\n${samples.join(' ')}\n`));
    zarn.onFileClosed = (name) => zarn.removeFile(name);
    zarn.lines = new Answers(['1', '4', 'warm.ppm', 'warm27.ppm', 'd', '1', '1', 'warm.ppm', 'warm2.ppm', 'ne']);
    await zarn.run();
    zarn.removeFile('warm.ppm');
  });
}

function card(label, answers, image) {
  const figure = document.createElement('figure');
  figure.className = 'palette';
  const whole = document.createElement('canvas');
  whole.width = image.width;
  whole.height = image.height;
  whole.getContext('2d').putImageData(image, 0, 0);
  whole.className = 'whole';
  const crop = document.createElement('canvas');
  crop.width = Math.min(CROP.width, image.width);
  crop.height = Math.min(CROP.height, image.height);
  crop.className = 'crop';
  const left = Math.floor((image.width - crop.width) / 2);
  const top = Math.floor((image.height - crop.height) / 2);
  crop.getContext('2d').putImageData(image, -left, -top, left, top, crop.width, crop.height);
  const caption = document.createElement('figcaption');
  caption.innerHTML = `<b>${label}</b>` + (answers ? `<br>answers ${answers}` : '');
  figure.append(caption, crop, whole);
  return figure;
}

export function comparePalettes(picture, container, status) {
  return inTurn(() => compareNow(picture, container, status));
}

async function compareNow(picture, container, status) {
  zarn ??= await ZarnSession.create({ lines: null });
  // Each result is taken out of the folder as soon as it is complete, so that seven
  // large results never fill the memory at once.
  const results = new Map();
  zarn.onFileClosed = (name) => {
    results.set(name, imageOfPlain(zarn.fileBytes(name)));
    zarn.removeFile(name);
  };
  const answers = [];
  PALETTES.forEach((palette, index) => {
    const input = palette.grey ? picture.grey.name : picture.colour.name;
    answers.push(...palette.answers, input, `palette${index}.${palette.grey ? 'pgm' : 'ppm'}`);
    answers.push(index + 1 < PALETTES.length ? 'd' : 'ne');
  });
  zarn.addFile(picture.colour.name, picture.colour.bytes);
  zarn.addFile(picture.grey.name, picture.grey.bytes);
  zarn.lines = new Answers(answers);
  container.replaceChildren(card('The picture as zarn reads it', '', imageOfPlain(picture.colour.bytes)));
  status('Converting with all seven palettes ...');
  await zarn.run();
  PALETTES.forEach((palette, index) => {
    const name = `palette${index}.${palette.grey ? 'pgm' : 'ppm'}`;
    const image = results.get(name);
    if (image) container.append(card(palette.label, palette.answers.join(', '), image));
  });
  zarn.removeFile(picture.colour.name);
  zarn.removeFile(picture.grey.name);
  status('The seven palettes are side by side below; each crop is at full size.');
}
