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

// A reduced picture in columns, as the module found it (web/ColumnForm.h): `summary` is
// the Int32Array of what lies where in `heap`, its memory, copied out here.
export function columnPictureOf(summary, heap) {
  const [channels, width, height, maximum, fieldWidth, perLine] = summary;
  const part = (index) => heap.slice(summary[index], summary[index] + summary[index + 1]);
  const valueBytes = heap.slice(summary[12], summary[12] + 4 * summary[13]);
  const palette = [];
  const paletteBytes = heap.subarray(summary[14], summary[14] + summary[15]);
  for (let at = 0; at < paletteBytes.length; at += channels) palette.push(Array.from(paletteBytes.subarray(at, at + channels)));
  return new ColumnPicture({
    channels,
    width,
    height,
    maximum,
    fieldWidth,
    perLine,
    prefix: part(6),
    lineEnd: part(8),
    suffix: part(10),
    values: new Int32Array(valueBytes.buffer),
    palette,
    indices: part(16),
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
