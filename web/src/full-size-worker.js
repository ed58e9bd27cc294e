// Pictures reduced at their own size, beyond what zarn itself takes, by zarn's library
// compiled for the page (zarn_reduce_indices, zarn_palette_colours): the same palettes
// and rules on a picture of any size up to FULL_SIZE_LIMIT pixels. The page runs one or
// two of these workers for a comparison and hands them the palettes one at a time: the
// first decodes the picture and, asked to share, gives a copy of its samples for the
// second; each result leaves as an indexed PNG and the card's preview. The page ends the
// workers after the comparison, which gives the library's memory back.
//
// The page says: start { program }, then decode { file, share } or samples { width,
// height, samples }, then palette { index, palette, grey } for each palette it gives.
// The worker answers: samples { width, height, samples } (when sharing), ready, result { index, width, height, colours, thumbnail, png } for
// each palette, or failed { error: 'large' | 'unreadable' | 'memory', width, height }.
import createZarnLibrary from 'zarn-library-loader';
import { decoded } from './decode.js';
import { indexedPng } from './png.js';
import { lumaOf } from './picture.js';
import { THUMBNAIL, indexedPreview } from './raster.js';

// The largest picture reduced at its own size: 50 million pixels (8192 x 6104, say). A
// worker holds 4 bytes a pixel in the library's memory (the samples, and the indices of
// a result), 200 MB at that size, and the decoded picture as much again while it is read.
export const FULL_SIZE_LIMIT = 50_000_000;
// Rows decoded into the library's memory at a time.
const BAND = 256;

let library = null;
// The picture in the library's memory: its size, the address of its samples (three a
// pixel, as stored, over white where it is transparent) and of a result's indices.
let picture = null;

// The palette's colours, as zarn_palette_colours gives them: RGB triples.
function paletteOf(palette) {
  const rgb = library._malloc(3 * 64);
  const count = library._malloc(4);
  try {
    if (!rgb || !count || library._zarn_palette_colours(palette, rgb, count) !== 0) throw new Error('palette');
    return library.HEAPU8.slice(rgb, rgb + 3 * library.HEAP32[count / 4]);
  } finally {
    library._free(rgb);
    library._free(count);
  }
}

// Is this machine's order of bytes in a word the library's (little-endian)?
const LITTLE_ENDIAN = new Uint8Array(Uint32Array.of(1).buffer)[0] === 1;

// The picture's samples into the library's memory at `target` (a multiple of 4), over
// white where it is transparent: three a pixel, as stored, a band of rows at a time. Four
// pixels' words become three words (the alpha bytes left out), which is a quarter of the
// memory's reads and writes of one byte at a time; the pixels a band has beyond a
// multiple of four go one byte at a time.
function samplesInto(bitmap, target) {
  const { width, height } = bitmap;
  const canvas = new OffscreenCanvas(width, Math.min(BAND, height));
  const context = canvas.getContext('2d', { willReadFrequently: true });
  for (let top = 0; top < height; top += BAND) {
    const rows = Math.min(BAND, height - top);
    context.fillStyle = '#fff';
    context.fillRect(0, 0, width, rows);
    context.drawImage(bitmap, 0, top, width, rows, 0, 0, width, rows);
    const rgba = context.getImageData(0, 0, width, rows).data;
    const pixels = width * rows;
    // A multiple of 4 too, as every band's first row is: BAND is a multiple of 4.
    const at = target + top * width * 3;
    const quads = LITTLE_ENDIAN ? pixels >> 2 : 0;
    const words = new Uint32Array(rgba.buffer, rgba.byteOffset, quads * 4);
    const out = new Uint32Array(library.HEAPU8.buffer, at, quads * 3);
    for (let i = 0, o = 0; o < out.length; i += 4, o += 3) {
      const p1 = words[i + 1];
      const p2 = words[i + 2];
      out[o] = (words[i] & 0xffffff) | (p1 << 24);
      out[o + 1] = ((p1 >>> 8) & 0xffff) | (p2 << 16);
      out[o + 2] = ((p2 >>> 16) & 0xff) | (words[i + 3] << 8);
    }
    const heap = library.HEAPU8;
    for (let p = quads * 4; p < pixels; ++p) {
      heap[at + 3 * p] = rgba[4 * p];
      heap[at + 3 * p + 1] = rgba[4 * p + 1];
      heap[at + 3 * p + 2] = rgba[4 * p + 2];
    }
  }
}

// Room in the library's memory for a picture of `pixels`: its samples (first, while the
// decoded picture is still held) and then a result's indices.
function allocated(pixels, part) {
  const at = library._malloc(pixels * part);
  if (!at) throw new RangeError('no memory');
  return at;
}

// The picture from its file, into the library's memory; with `share`, a copy of its
// samples for a second worker.
async function decode({ file, share }) {
  let bitmap;
  try {
    bitmap = await decoded(file);
  } catch {
    postMessage({ type: 'failed', error: 'unreadable' });
    return;
  }
  const { width, height } = bitmap;
  if (width * height > FULL_SIZE_LIMIT) {
    bitmap.close();
    postMessage({ type: 'failed', error: 'large', width, height });
    return;
  }
  const pixels = width * height;
  try {
    picture = { width, height, source: allocated(pixels, 3) };
    samplesInto(bitmap, picture.source);
  } finally {
    bitmap.close();
  }
  if (share) {
    const samples = library.HEAPU8.slice(picture.source, picture.source + pixels * 3).buffer;
    postMessage({ type: 'samples', width, height, samples }, [samples]);
  }
  picture.indices = allocated(pixels, 1);
  postMessage({ type: 'ready' });
}

// The samples another worker decoded, into this one's library.
function take({ width, height, samples }) {
  const pixels = width * height;
  picture = { width, height, source: allocated(pixels, 3) };
  library.HEAPU8.set(new Uint8Array(samples), picture.source);
  // Given back now rather than when the collector comes by: it is as large as the copy.
  samples.transfer?.(0);
  picture.indices = allocated(pixels, 1);
  postMessage({ type: 'ready' });
}

// One palette on the picture: a byte a pixel from the library, into a PNG and a preview.
async function reduce({ index, palette, grey }) {
  const { width, height, source, indices: at } = picture;
  const pixels = width * height;
  const colours = paletteOf(palette);
  let fault;
  if (grey) {
    // The grey path: the picture's grey, made where the indices go and reduced in place.
    const heap = library.HEAPU8;
    for (let p = 0, i = source; p < pixels; ++p, i += 3) heap[at + p] = lumaOf(heap[i], heap[i + 1], heap[i + 2]);
    fault = library._zarn_reduce_indices(at, width, width, height, 1, palette, at, width);
  } else {
    fault = library._zarn_reduce_indices(source, width * 3, width, height, 3, palette, at, width);
  }
  if (fault !== 0) throw new RangeError(`zarn_reduce_indices: ${fault}`);
  // Taken after the call: the library's memory may have grown in it, which moves the heap.
  const result = { width, height, indices: library.HEAPU8.subarray(at, at + pixels), palette: colours };
  const preview = indexedPreview(result, THUMBNAIL);
  const png = await indexedPng(result);
  postMessage({ type: 'result', index, width, height, colours: preview.colours, thumbnail: preview.bitmap, png }, [preview.bitmap]);
}

const handlers = {
  async start({ program }) {
    library = await createZarnLibrary({
      instantiateWasm: (imports, receive) => {
        receive(new WebAssembly.Instance(program, imports), program);
        return {};
      },
    });
  },
  decode,
  samples: take,
  palette: reduce,
};

// One message at a time, in order: a result's indices stay in place until its PNG is made.
let pending = Promise.resolve();
onmessage = ({ data }) => {
  pending = pending
    .then(() => handlers[data.type]?.(data))
    .catch((error) => {
      console.error(error);
      postMessage({ type: 'failed', error: 'memory', width: picture?.width, height: picture?.height });
    });
};
