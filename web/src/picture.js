// Pictures in and out of zarn's plain files: any picture the browser decodes becomes
// the plain text image zarn reads, and zarn's output becomes something to show.

// zarn's size limits, in samples: three per pixel in colour, one in grey.
export const COLOUR_SAMPLE_LIMIT = 3296040;
export const GREY_SAMPLE_LIMIT = 3307500;
// zarn takes a file name of at most this many characters.
const NAME_LIMIT = 40;

// The file name zarn is asked to open: the picture's own name with the new extension,
// letters zarn's answers cannot hold (blanks, commas, slashes, ...) replaced by "_".
export function plainName(pictureName, extension) {
  const stem = pictureName.replace(/\.[^.]*$/, '') || 'picture';
  const safe = stem.replace(/[^A-Za-z0-9_.-]/g, '_');
  return safe.slice(0, NAME_LIMIT - extension.length - 1) + '.' + extension;
}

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
  context.imageSmoothingQuality = 'high';
  context.drawImage(bitmap, 0, 0, width, height);
  return context.getImageData(0, 0, width, height).data;
}

const encoder = new TextEncoder();

// Plain PPM (channels 3) or PGM (channels 1), sixteen samples to a line.
export function plainText(pixels, width, height, channels, comment) {
  const magic = channels === 3 ? 'P3' : 'P2';
  const parts = [`${magic}\n# ${comment}\n${width} ${height}\n255\n`];
  let line = [];
  for (let i = 0; i < width * height; ++i) {
    const r = pixels[4 * i];
    const g = pixels[4 * i + 1];
    const b = pixels[4 * i + 2];
    if (channels === 3) line.push(r, g, b);
    // Luma by the television weights, in integers: a grey pixel keeps its value.
    else line.push(Math.floor((299 * r + 587 * g + 114 * b + 500) / 1000));
    if (line.length >= 16) {
      parts.push(line.join(' ') + '\n');
      line = [];
    }
  }
  if (line.length) parts.push(line.join(' ') + '\n');
  return encoder.encode(parts.join(''));
}

// Both of zarn's inputs for a picture file: { colour, grey }, each
// { name, bytes, width, height, scaled }, and the picture's own size.
export async function plainFilesOf(file) {
  const bitmap = await createImageBitmap(file, {
    colorSpaceConversion: 'none',
    premultiplyAlpha: 'none',
  });
  const made = {};
  for (const [kind, extension, channels, limit] of [
    ['colour', 'ppm', 3, COLOUR_SAMPLE_LIMIT / 3],
    ['grey', 'pgm', 1, GREY_SAMPLE_LIMIT],
  ]) {
    const size = fittedSize(bitmap.width, bitmap.height, limit);
    const pixels = pixelsOf(bitmap, size.width, size.height);
    const comment = `${file.name} through the zarn page`;
    made[kind] = {
      name: plainName(file.name, extension),
      bytes: plainText(pixels, size.width, size.height, channels, comment),
      ...size,
    };
  }
  made.width = bitmap.width;
  made.height = bitmap.height;
  bitmap.close();
  return made;
}

// A plain PPM or PGM file as ImageData, or null when it is none. Samples are scaled by
// the maximum value and clipped to it.
export function imageOfPlain(bytes) {
  let at = 0;
  // The next number, or NaN at the end; comments are skipped.
  const next = () => {
    while (at < bytes.length) {
      const byte = bytes[at];
      if (byte === 0x23) {
        while (at < bytes.length && bytes[at] !== 0x0a) ++at;
      } else if (byte >= 0x30 && byte <= 0x39) {
        break;
      } else if (byte === 0x2d && bytes[at + 1] >= 0x30 && bytes[at + 1] <= 0x39) {
        break;
      } else {
        ++at;
      }
    }
    if (at >= bytes.length) return NaN;
    const negative = bytes[at] === 0x2d;
    if (negative) ++at;
    let value = 0;
    while (at < bytes.length && bytes[at] >= 0x30 && bytes[at] <= 0x39) value = value * 10 + bytes[at++] - 0x30;
    return negative ? -value : value;
  };
  if (bytes[0] !== 0x50 || (bytes[1] !== 0x33 && bytes[1] !== 0x32)) return null;
  const channels = bytes[1] === 0x33 ? 3 : 1;
  at = 2;
  const width = next();
  const height = next();
  const maximum = next() || 255;
  if (!(width > 0 && height > 0) || width * height > 1e8) return null;
  const image = new ImageData(width, height);
  const data = image.data;
  const sample = () => {
    const value = next();
    return Number.isNaN(value) ? 0 : Math.round((Math.min(Math.max(value, 0), maximum) * 255) / maximum);
  };
  for (let i = 0; i < width * height; ++i) {
    if (channels === 3) {
      data[4 * i] = sample();
      data[4 * i + 1] = sample();
      data[4 * i + 2] = sample();
    } else {
      data[4 * i] = data[4 * i + 1] = data[4 * i + 2] = sample();
    }
    data[4 * i + 3] = 255;
  }
  return image;
}
