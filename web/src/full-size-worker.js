// Pictures reduced at their own size, beyond what zarn itself takes, by zarn's library
// compiled for the page (zarn_reduce, zarn_palette_colours): the same palettes and rules
// on a picture of any size up to FULL_SIZE_LIMIT pixels. Each result leaves as an indexed
// PNG and two smooth reductions (the card's preview, the full view's fitted picture); the
// worker keeps nothing between pictures, and the page ends it after each, which gives
// the library's memory back.
import createZarnLibrary from 'zarn-library-loader';
import { decoded } from './decode.js';
import { indexedPng } from './png.js';
import { lumaOf } from './picture.js';
import { THUMBNAIL, fitted, reducedBitmap } from './raster.js';

// The largest picture reduced at its own size: 50 million pixels (8192 x 6104, say). At
// that size the library works on 300 MB (the picture's samples and a result's), and the
// decoded picture and a result's PNG take as much again while they are made.
export const FULL_SIZE_LIMIT = 50_000_000;
// Rows decoded into the library's memory at a time.
const BAND = 256;

let library = null;
let started;
const ready = new Promise((resolve) => (started = resolve));
// A colour's index in the palette of the moment, by its red, green and blue.
const lookup = new Uint8Array(1 << 24);

// The palette's colours, as zarn_palette_colours gives them: RGB triples.
function paletteOf(palette) {
  const rgb = library._malloc(3 * 64);
  const count = library._malloc(4);
  try {
    if (library._zarn_palette_colours(palette, rgb, count) !== 0) throw new Error('palette');
    return library.HEAPU8.slice(rgb, rgb + 3 * library.HEAP32[count / 4]);
  } finally {
    library._free(rgb);
    library._free(count);
  }
}

// The picture's samples into the library's memory at `target`, over white where it is
// transparent: three a pixel, as stored, a band of rows at a time.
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
    const heap = library.HEAPU8;
    for (let i = 0, o = target + top * width * 3; i < rgba.length; i += 4, o += 3) {
      heap[o] = rgba[i];
      heap[o + 1] = rgba[i + 1];
      heap[o + 2] = rgba[i + 2];
    }
  }
}

// A byte a pixel into `palette` for a reduced picture of `bands` samples a pixel at
// `at`, and how many of the palette's colours it uses.
function indicesOf(at, pixels, bands, palette) {
  lookup.fill(255);
  for (let i = 0; i < palette.length / 3; ++i) {
    lookup[(palette[3 * i] << 16) | (palette[3 * i + 1] << 8) | palette[3 * i + 2]] = i;
  }
  const heap = library.HEAPU8;
  const indices = new Uint8Array(pixels);
  const used = new Uint8Array(palette.length / 3);
  for (let p = 0, o = at; p < pixels; ++p, o += bands) {
    const key = bands === 3 ? (heap[o] << 16) | (heap[o + 1] << 8) | heap[o + 2] : heap[o] * 0x10101;
    const index = lookup[key];
    if (index === 255) throw new Error('a colour outside the palette');
    indices[p] = index;
    used[index] = 1;
  }
  return { indices, colours: used.reduce((sum, u) => sum + u, 0) };
}

// A smooth reduction of an indexed picture to within `box`: blocks of pixels averaged
// here, then drawn down to the size.
function reducedOf({ width, height, indices, palette }, box) {
  const size = fitted(width, height, box);
  const factor = Math.max(1, Math.floor(Math.min(width / size.width, height / size.height)));
  const w = Math.ceil(width / factor);
  const h = Math.ceil(height / factor);
  const sums = new Uint32Array(w * h * 4);
  for (let y = 0; y < height; ++y) {
    const row = Math.floor(y / factor) * w;
    for (let x = 0; x < width; ++x) {
      const p = indices[y * width + x] * 3;
      const s = (row + Math.floor(x / factor)) * 4;
      sums[s] += palette[p];
      sums[s + 1] += palette[p + 1];
      sums[s + 2] += palette[p + 2];
      sums[s + 3] += 1;
    }
  }
  const rgba = new Uint8ClampedArray(w * h * 4);
  for (let s = 0; s < sums.length; s += 4) {
    const n = sums[s + 3];
    rgba[s] = sums[s] / n;
    rgba[s + 1] = sums[s + 1] / n;
    rgba[s + 2] = sums[s + 2] / n;
    rgba[s + 3] = 255;
  }
  return reducedBitmap(new ImageData(rgba, w, h), size);
}

// The palettes of the comparison on the picture at its own size, one result after another.
async function reduce({ id, file, palettes }) {
  let bitmap;
  try {
    bitmap = await decoded(file);
  } catch {
    postMessage({ type: 'failed', id, error: 'unreadable' });
    return;
  }
  const { width, height } = bitmap;
  if (width * height > FULL_SIZE_LIMIT) {
    bitmap.close();
    postMessage({ type: 'failed', id, error: 'large', width, height });
    return;
  }
  postMessage({ type: 'size', id, width, height });
  const pixels = width * height;
  const source = library._malloc(pixels * 3);
  const out = source && library._malloc(pixels * 3);
  try {
    if (!source || !out) throw new RangeError('no memory');
    samplesInto(bitmap, source);
    bitmap.close();
    // The colour palettes first, from the picture's samples; then the grey path, whose
    // samples are made where the results were.
    for (const { index, palette, grey } of [...palettes].sort((a, b) => Number(Boolean(a.grey)) - Number(Boolean(b.grey)))) {
      const bands = grey ? 1 : 3;
      if (grey) {
        const heap = library.HEAPU8;
        for (let p = 0, i = source; p < pixels; ++p, i += 3) heap[out + p] = lumaOf(heap[i], heap[i + 1], heap[i + 2]);
      }
      const from = grey ? out : source;
      const fault = library._zarn_reduce(from, width * bands, width, height, bands, palette, out, width * bands);
      if (fault !== 0) throw new RangeError(`zarn_reduce: ${fault}`);
      const colours = paletteOf(palette);
      const { indices, colours: used } = indicesOf(out, pixels, bands, colours);
      const picture = { width, height, indices, palette: colours };
      const thumbnail = reducedOf(picture, THUMBNAIL);
      const png = await indexedPng(picture);
      postMessage({ type: 'result', id, index, width, height, colours: used, thumbnail, png }, [thumbnail]);
    }
    postMessage({ type: 'done', id });
  } catch (error) {
    console.error(error);
    postMessage({ type: 'failed', id, error: 'memory', width, height });
  } finally {
    library._free(source);
    library._free(out);
  }
}

onmessage = async ({ data }) => {
  if (data.type === 'start') {
    library = await createZarnLibrary({
      instantiateWasm: (imports, receive) => {
        receive(new WebAssembly.Instance(data.program, imports), data.program);
        return {};
      },
    });
    started();
  } else if (data.type === 'reduce') {
    await ready;
    await reduce(data);
  }
};
