// Pictures into zarn's plain files, in the picture worker: any picture the browser
// decodes becomes the samples of zarn's colour and grey input, scaled down to zarn's
// limits when larger; zarn's own plain files are taken as they are.

import { plainName } from './names.js';

// zarn's size limits, in pixels: three samples a pixel in colour, one in grey.
export const COLOUR_PIXEL_LIMIT = 3296040 / 3;
export const GREY_PIXEL_LIMIT = 3307500;
// A plain file larger than this is no picture zarn could take whole.
export const PLAIN_FILE_LIMIT = 64 << 20;

// The largest size of the same shape within `limit` pixels.
export function fittedSize(width, height, limit) {
  if (width * height <= limit) return { width, height, scaled: false };
  const scale = Math.sqrt(limit / (width * height));
  let w = Math.max(1, Math.floor(width * scale));
  let h = Math.max(1, Math.floor(height * scale));
  while (w * h > limit) w > h ? --w : --h;
  return { width: w, height: h, scaled: true };
}

// The RGBA pixels of a picture at the given size, exactly as stored when unscaled (no
// colour management), over white where it is transparent.
function pixelsOf(bitmap, width, height) {
  const canvas = new OffscreenCanvas(width, height);
  const context = canvas.getContext('2d', { willReadFrequently: true });
  context.fillStyle = '#fff';
  context.fillRect(0, 0, width, height);
  context.imageSmoothingEnabled = true;
  context.imageSmoothingQuality = 'high';
  context.drawImage(bitmap, 0, 0, width, height);
  return context.getImageData(0, 0, width, height).data;
}

// A pixel's grey: luma by the television weights, in integers, so that a grey pixel keeps
// its value.
export const lumaOf = (r, g, b) => Math.floor((299 * r + 587 * g + 114 * b + 500) / 1000);

// Three samples a pixel, or one (its grey).
function samplesOf(rgba, channels) {
  const pixels = rgba.length / 4;
  const samples = new Uint8Array(pixels * channels);
  for (let i = 0; i < pixels; ++i) {
    const r = rgba[4 * i];
    const g = rgba[4 * i + 1];
    const b = rgba[4 * i + 2];
    if (channels === 3) {
      samples[3 * i] = r;
      samples[3 * i + 1] = g;
      samples[3 * i + 2] = b;
    } else {
      samples[i] = lumaOf(r, g, b);
    }
  }
  return samples;
}

// Is this zarn's own kind of file (plain PPM or PGM)? Judged by its first bytes.
export function isPlainFile(head) {
  return head.length >= 3 && head[0] === 0x50 && (head[1] === 0x33 || head[1] === 0x32) && /\s/.test(String.fromCharCode(head[2]));
}

// Both of zarn's inputs for a decoded picture: { colour, grey }, each { name, channels,
// width, height, scaled, samples, comment }, and the picture's own size.
export function inputsOf(bitmap, fileName, progress) {
  const made = { width: bitmap.width, height: bitmap.height };
  for (const [kind, extension, channels, limit] of [
    ['colour', 'ppm', 3, COLOUR_PIXEL_LIMIT],
    ['grey', 'pgm', 1, GREY_PIXEL_LIMIT],
  ]) {
    progress(kind === 'colour' ? 'scaling for colour' : 'scaling for grey');
    const size = fittedSize(bitmap.width, bitmap.height, limit);
    made[kind] = {
      name: plainName(fileName, extension),
      channels,
      ...size,
      samples: samplesOf(pixelsOf(bitmap, size.width, size.height), channels),
      comment: `${fileName.replace(/[\r\n]/g, ' ')} through the zarn page`,
    };
  }
  return made;
}
