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

// Writes pieces of at most PIECE bytes to `sink` through one buffer.
class PieceWriter {
  constructor(sink) {
    this.sink = sink;
    this.buffer = new Uint8Array(PIECE);
    this.at = 0;
  }
  bytes(bytes) {
    if (this.at + bytes.length > PIECE) this.flush();
    if (bytes.length > PIECE) {
      this.sink(bytes);
      return;
    }
    this.buffer.set(bytes, this.at);
    this.at += bytes.length;
  }
  flush() {
    if (this.at) this.sink(this.buffer.subarray(0, this.at));
    this.at = 0;
  }
}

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
  while (byte >= 0 && byte !== CR && byte !== LF) {
    first.push(byte);
    byte = next();
  }
  const lineEnd = byte === CR ? (next() === LF ? [CR, LF] : null) : byte === LF ? [LF] : null;
  if (!lineEnd) return null;
  const fields = String.fromCharCode(...first).trim().split(/ +/).length;
  if (first.length % fields) return null;
  const fieldWidth = first.length / fields;
  const perLine = Math.min(fields, total);
  if (fields !== perLine || fieldWidth < 1) return null;

  const valueIndex = new Map(); // sample value -> its index in `values`
  const values = [];
  const colourIndex = new Map(); // the value indices of a pixel -> palette index
  const palette = []; // each entry: the value indices of its samples
  const indices = new Uint8Array(pixels);
  let lineBytes = first;
  let lineAt = 0;
  // The next byte of the samples: the first line's, then the rest of the file.
  const take = () => (lineAt < lineBytes.length ? lineBytes[lineAt++] : next());
  let afterFirst = false;
  const pixel = new Array(channels);
  for (let sample = 0; sample < total; ++sample) {
    // One field: blanks, then a number as zarn writes it (no leading zero, no plus).
    let value = 0;
    let digits = 0;
    let negative = false;
    let leadingZero = false;
    for (let f = 0; f < fieldWidth; ++f) {
      const b = take();
      if (b === SPACE && digits === 0 && !negative) continue;
      if (b === MINUS && digits === 0 && !negative) {
        negative = true;
      } else if (b >= ZERO && b <= NINE && !leadingZero) {
        if (digits === 0 && b === ZERO) leadingZero = true;
        value = value * 10 + b - ZERO;
        ++digits;
      } else {
        return null;
      }
    }
    if (digits === 0 || digits > 6 || (negative && (leadingZero || value === 0))) return null;
    if (negative) value = -value;
    let index = valueIndex.get(value);
    if (index === undefined) {
      if (values.length === 256) return null;
      index = values.length;
      valueIndex.set(value, index);
      values.push(value);
    }
    const channel = sample % channels;
    pixel[channel] = index;
    if (channel === channels - 1) {
      const key = channels === 3 ? (pixel[0] << 16) | (pixel[1] << 8) | pixel[2] : pixel[0];
      let colour = colourIndex.get(key);
      if (colour === undefined) {
        if (palette.length === 256) return null;
        colour = palette.length;
        colourIndex.set(key, colour);
        palette.push(pixel.slice());
      }
      indices[(sample - channel) / channels] = colour;
    }
    if ((sample + 1) % perLine === 0 || sample + 1 === total) {
      if (!afterFirst) {
        // The first line was read with its end already.
        afterFirst = true;
        lineBytes = [];
        continue;
      }
      for (const end of lineEnd) if (take() !== end) return null;
    }
  }
  const suffix = [];
  for (let b = take(); b >= 0; b = take()) {
    suffix.push(b);
    if (suffix.length > 4096) return null;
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
    const out = new PieceWriter(sink);
    out.bytes(this.prefix);
    const fields = Array.from(this.values, (value) => encoder.encode(String(value).padStart(this.fieldWidth)));
    const total = this.width * this.height * this.channels;
    let sample = 0;
    for (let i = 0; i < this.indices.length; ++i) {
      const colour = this.palette[this.indices[i]];
      for (let c = 0; c < this.channels; ++c) {
        out.bytes(fields[colour[c]]);
        ++sample;
        if (sample % this.perLine === 0 || sample === total) out.bytes(this.lineEnd);
      }
    }
    out.bytes(this.suffix);
    out.flush();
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

// The decimal text of every byte value, with a blank before it.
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
    const out = new PieceWriter(sink);
    out.bytes(this.head);
    const space = Uint8Array.of(SPACE);
    const newline = Uint8Array.of(LF);
    const { samples } = this;
    for (let i = 0; i < samples.length; ++i) {
      out.bytes(SAMPLE_TEXT[samples[i]]);
      out.bytes((i + 1) % 16 === 0 || i + 1 === samples.length ? newline : space);
    }
    out.flush();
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
