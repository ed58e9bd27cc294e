// The forms in which the page's worker keeps files out of zarn's folder and puts them
// back byte for byte on demand:
//   - a plain picture file laid out in columns (every reduced picture zarn writes): its
//     header as it stands, and a byte a pixel into the few colours it holds, from which
//     the same bytes are rebuilt, forty times smaller at the colour limit;
//   - a picture brought in through the page: its samples, a byte each, from which the
//     page's own plain file is written again.
// Each form has `size` (of the file, in bytes), `writeTo(sink)` (the file's bytes in
// order, as Uint8Array pieces that are only valid during the call) and `pixels()`.

const SPACE = 0x20;
const CR = 0x0d;
const LF = 0x0a;
const MINUS = 0x2d;
const ZERO = 0x30;
const NINE = 0x39;
const PIECE = 1 << 16;

const encoder = new TextEncoder();

// The header of a plain PPM (P3) or PGM (P2) file: magic, comment lines, size, maximum,
// each on a line of its own. `next()` gives the file's bytes one at a time (-1 at the end).
function readHeader(next) {
  const bytes = [];
  const line = () => {
    const start = bytes.length;
    for (;;) {
      const byte = next();
      if (byte < 0) return null;
      bytes.push(byte);
      if (byte === LF) return String.fromCharCode(...bytes.slice(start)).replace(/\r?\n$/, '');
      if (bytes.length > 4096) return null;
    }
  };
  const magic = line();
  if (magic !== 'P3' && magic !== 'P2') return null;
  let size = line();
  while (size !== null && size.startsWith('#')) size = line();
  const numbers = /^ *(\d+) +(\d+) *$/.exec(size ?? '');
  const maximum = /^ *(\d+) *$/.exec(line() ?? '');
  if (!numbers || !maximum) return null;
  return {
    channels: magic === 'P3' ? 3 : 1,
    width: Number(numbers[1]),
    height: Number(numbers[2]),
    maximum: Number(maximum[1]),
    prefix: Uint8Array.from(bytes),
  };
}

// A byte source over the file's pieces (for a file in zarn's folder, its blocks).
function byteSource(pieces) {
  let piece = 0;
  let at = 0;
  return () => {
    while (piece < pieces.length && at >= pieces[piece].length) {
      ++piece;
      at = 0;
    }
    return piece < pieces.length ? pieces[piece][at++] : -1;
  };
}

// A reduced picture in columns: every sample right-aligned in a field of the same width,
// the same number of fields to a line, each line ended alike. Returns null when the file
// is not exactly that (anything else stays in the folder as it is): the form rebuilds
// only what it has checked, byte for byte.
export function compactColumns(pieces) {
  const next = byteSource(pieces);
  const header = readHeader(next);
  if (!header) return null;
  const { channels, width, height } = header;
  const pixels = width * height;
  const total = pixels * channels;
  if (!total || total > 1 << 26) return null;

  // The first line of samples gives the field width, the fields to a line and the line end.
  const first = [];
  let byte = next();
  while (byte >= 0 && byte !== CR && byte !== LF && first.length < 4096) {
    first.push(byte);
    byte = next();
  }
  const lineEnd = byte === CR ? (next() === LF ? [CR, LF] : null) : byte === LF ? [LF] : null;
  if (!lineEnd) return null;
  const perLine = String.fromCharCode(...first).trim().split(/ +/).length;
  const fieldWidth = first.length / perLine;
  if (!Number.isInteger(fieldWidth) || perLine > total) return null;

  // From here on, line by line straight from the pieces: a line that spans two of them
  // is copied out first.
  const lineLength = perLine * fieldWidth + lineEnd.length;
  const spanning = new Uint8Array(lineLength);
  let piece = 0;
  let at = header.prefix.length;
  while (piece < pieces.length && at >= pieces[piece].length) at -= pieces[piece++].length;
  const lineAt = (length) => {
    let view;
    let base;
    if (piece < pieces.length && at + length <= pieces[piece].length) {
      view = pieces[piece];
      base = at;
      at += length;
    } else {
      for (let i = 0; i < length; ++i) {
        while (piece < pieces.length && at >= pieces[piece].length) {
          ++piece;
          at = 0;
        }
        if (piece >= pieces.length) return null;
        spanning[i] = pieces[piece][at++];
      }
      view = spanning;
      base = 0;
    }
    while (piece < pieces.length && at >= pieces[piece].length) {
      ++piece;
      at = 0;
    }
    return [view, base];
  };

  const valueIndex = new Int16Array(65536); // sample value + 32768 -> its index + 1
  const values = [];
  const colourIndex = new Map(); // the value indices of a pixel -> palette index
  const palette = []; // each entry: the value indices of its samples
  const indices = new Uint8Array(pixels);
  const pixel = [0, 0, 0];
  let lastKey = -1;
  let lastColour = 0;
  let sample = 0;
  while (sample < total) {
    const fields = Math.min(perLine, total - sample);
    const line = lineAt(fields * fieldWidth + lineEnd.length);
    if (!line) return null;
    const [view, base] = line;
    for (let f = 0; f < fields; ++f, ++sample) {
      // One field: blanks, then a number as zarn writes it (no leading zero, no plus).
      let k = base + f * fieldWidth;
      const end = k + fieldWidth;
      while (k < end && view[k] === SPACE) ++k;
      const negative = k < end && view[k] === MINUS;
      if (negative) ++k;
      if (k === end || (view[k] === ZERO && (k + 1 < end || negative))) return null;
      let value = 0;
      for (; k < end; ++k) {
        const digit = view[k] - ZERO;
        if (digit < 0 || digit > 9) return null;
        value = value * 10 + digit;
        if (value > 32768) return null;
      }
      if (negative) value = -value;
      if (value > 32767) return null;
      let index = valueIndex[value + 32768] - 1;
      if (index < 0) {
        if (values.length === 255) return null;
        index = values.length;
        values.push(value);
        valueIndex[value + 32768] = index + 1;
      }
      const channel = sample % channels;
      pixel[channel] = index;
      if (channel === channels - 1) {
        const key = channels === 3 ? (pixel[0] << 16) | (pixel[1] << 8) | pixel[2] : pixel[0];
        if (key !== lastKey) {
          let colour = colourIndex.get(key);
          if (colour === undefined) {
            if (palette.length === 256) return null;
            colour = palette.length;
            colourIndex.set(key, colour);
            palette.push(pixel.slice(0, channels));
          }
          lastKey = key;
          lastColour = colour;
        }
        indices[(sample - channel) / channels] = lastColour;
      }
    }
    const ends = base + fields * fieldWidth;
    for (let i = 0; i < lineEnd.length; ++i) if (view[ends + i] !== lineEnd[i]) return null;
  }
  const suffix = [];
  for (; piece < pieces.length; ++piece, at = 0) {
    for (; at < pieces[piece].length; ++at) {
      suffix.push(pieces[piece][at]);
      if (suffix.length > 4096) return null;
    }
  }
  return new ColumnPicture({
    ...header,
    fieldWidth,
    perLine,
    lineEnd: Uint8Array.from(lineEnd),
    suffix: Uint8Array.from(suffix),
    values: Int32Array.from(values),
    palette,
    indices,
  });
}

export class ColumnPicture {
  constructor(form) {
    Object.assign(this, form);
    const samples = this.width * this.height * this.channels;
    const lines = Math.ceil(samples / this.perLine);
    this.size =
      this.prefix.length + samples * this.fieldWidth + lines * this.lineEnd.length + this.suffix.length;
  }

  writeTo(sink) {
    const { fieldWidth: width, perLine, lineEnd, channels, indices, palette } = this;
    // Each value's field as text, one after another.
    const fields = new Uint8Array(this.values.length * width);
    this.values.forEach((value, i) => fields.set(encoder.encode(String(value).padStart(width)), i * width));
    const starts = palette.map((entry) => entry.map((index) => index * width));
    const buffer = new Uint8Array(PIECE);
    const room = PIECE - 2 * (width + lineEnd.length);
    sink(this.prefix);
    const total = this.width * this.height * channels;
    let out = 0;
    let sample = 0;
    for (let i = 0; i < indices.length; ++i) {
      const colour = starts[indices[i]];
      for (let c = 0; c < channels; ++c) {
        const from = colour[c];
        for (let j = 0; j < width; ++j) buffer[out++] = fields[from + j];
        ++sample;
        if (sample % perLine === 0 || sample === total) {
          for (let j = 0; j < lineEnd.length; ++j) buffer[out++] = lineEnd[j];
        }
        if (out > room) {
          sink(buffer.subarray(0, out));
          out = 0;
        }
      }
    }
    if (out) sink(buffer.subarray(0, out));
    if (this.suffix.length) sink(this.suffix);
  }

  // The picture for the page: a byte a pixel into a palette of RGB triples (display
  // values, 0 to 255), and the sample values of each palette entry as zarn wrote them.
  pixels() {
    const scale = (value) => Math.round((Math.min(Math.max(value, 0), this.maximum) * 255) / (this.maximum || 1));
    const rgb = new Uint8Array(this.palette.length * 3);
    const samples = [];
    this.palette.forEach((entry, i) => {
      const values = entry.map((index) => this.values[index]);
      samples.push(values);
      const shown = this.channels === 3 ? values : [values[0], values[0], values[0]];
      for (let c = 0; c < 3; ++c) rgb[3 * i + c] = scale(shown[c]);
    });
    return {
      width: this.width,
      height: this.height,
      channels: this.channels,
      maximum: this.maximum,
      indices: this.indices,
      palette: rgb,
      paletteSamples: samples,
    };
  }
}

// The decimal text of every byte value.
const SAMPLE_TEXT = Array.from({ length: 256 }, (_, v) => encoder.encode(String(v)));

// A picture brought in through the page, as zarn's plain input: P3 (three samples a
// pixel) or P2 (one), a comment, sixteen samples to a line.
export class MadePicture {
  constructor({ channels, width, height, samples, comment }) {
    Object.assign(this, { channels, width, height, samples });
    this.head = encoder.encode(`${channels === 3 ? 'P3' : 'P2'}\n# ${comment}\n${width} ${height}\n255\n`);
    let size = this.head.length;
    for (let i = 0; i < samples.length; ++i) size += SAMPLE_TEXT[samples[i]].length + 1;
    this.size = size;
  }

  writeTo(sink) {
    sink(this.head);
    const { samples } = this;
    const buffer = new Uint8Array(PIECE);
    let out = 0;
    for (let i = 0; i < samples.length; ++i) {
      const text = SAMPLE_TEXT[samples[i]];
      for (let j = 0; j < text.length; ++j) buffer[out++] = text[j];
      buffer[out++] = (i + 1) % 16 === 0 || i + 1 === samples.length ? LF : SPACE;
      if (out > PIECE - 8) {
        sink(buffer.subarray(0, out));
        out = 0;
      }
    }
    if (out) sink(buffer.subarray(0, out));
  }

  pixels() {
    const { width, height, channels, samples } = this;
    return { width, height, channels, maximum: 255, samples };
  }
}

// Any plain PPM or PGM file, for showing: its samples scaled to 0-255 (clipped to the
// maximum), null when it is none. Lenient as a viewer is: whatever numbers are missing
// show as black.
export function samplesOfPlain(pieces) {
  const next = byteSource(pieces);
  let byte = next();
  const number = () => {
    for (;;) {
      if (byte < 0) return NaN;
      if (byte === 0x23) {
        while (byte >= 0 && byte !== LF) byte = next();
      } else if ((byte >= ZERO && byte <= NINE) || byte === MINUS) {
        break;
      } else {
        byte = next();
      }
    }
    const negative = byte === MINUS;
    if (negative) byte = next();
    let value = 0;
    while (byte >= ZERO && byte <= NINE) {
      value = Math.min(value * 10 + byte - ZERO, 1e9);
      byte = next();
    }
    return negative ? -value : value;
  };
  if (byte !== 0x50) return null;
  byte = next();
  if (byte !== 0x33 && byte !== 0x32) return null;
  const channels = byte === 0x33 ? 3 : 1;
  byte = next();
  const width = number();
  const height = number();
  const maximum = number() || 255;
  if (!(width > 0 && height > 0) || width * height > 1 << 25) return null;
  const samples = new Uint8Array(width * height * channels);
  for (let i = 0; i < samples.length; ++i) {
    const value = number();
    if (Number.isNaN(value)) break;
    samples[i] = Math.round((Math.min(Math.max(value, 0), maximum) * 255) / maximum);
  }
  return { width, height, channels, maximum: 255, samples };
}
