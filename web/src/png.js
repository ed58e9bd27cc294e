// Indexed PNG files of zarn's results: at most 64 colours, all known, so a palette and
// 1, 2, 4 or 8 bits a pixel hold them exactly, a quarter or less of RGBA's size. The
// browser's own deflate compresses the rows (CompressionStream: zlib's format, which is
// what a PNG's image data is), fed a band of rows at a time, so that a picture of tens of
// millions of pixels is never whole in memory as filtered rows, nor its data copied into
// one chunk.

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; ++n) {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

// The running CRC of a chunk over `bytes` (start with 0xffffffff; the chunk's CRC is the
// last value inverted).
function crc32(bytes, crc = 0xffffffff) {
  for (let i = 0; i < bytes.length; ++i) crc = CRC_TABLE[(crc ^ bytes[i]) & 0xff] ^ (crc >>> 8);
  return crc;
}

const typeBytes = (type) => Uint8Array.from(type, (c) => c.charCodeAt(0));

const uint32 = (value) => {
  const bytes = new Uint8Array(4);
  new DataView(bytes.buffer).setUint32(0, value >>> 0);
  return bytes;
};

// A chunk as Blob parts: its length and type, its data (`parts`, in order), its CRC.
function chunk(type, ...parts) {
  const name = typeBytes(type);
  let crc = crc32(name);
  let length = 0;
  for (const part of parts) {
    crc = crc32(part, crc);
    length += part.length;
  }
  return [uint32(length), name, ...parts, uint32(crc ^ 0xffffffff)];
}

// Each pixel's bits for a row of `depth` bits a pixel.
export function depthOf(colours) {
  return colours <= 2 ? 1 : colours <= 4 ? 2 : colours <= 16 ? 4 : 8;
}

// Rows `top` to `bottom` (not included) of `indices` (a byte a pixel, rows `width` apart)
// as a PNG's filtered rows: filter byte 0, then the pixels packed at `depth` bits, the
// first in the high bits, the row's last byte filled with zeros.
export function filteredRows(indices, width, top, bottom, depth) {
  const stride = Math.ceil((width * depth) / 8);
  const rows = new Uint8Array((stride + 1) * (bottom - top));
  if (depth === 8) {
    for (let y = top, o = 0; y < bottom; ++y, o += stride + 1) rows.set(indices.subarray(y * width, (y + 1) * width), o + 1);
    return rows;
  }
  const perByte = 8 / depth;
  const whole = Math.floor(width / perByte); // bytes of a row that all its pixels fill
  const rest = width - whole * perByte;
  for (let y = top, o = 0; y < bottom; ++y) {
    let i = y * width;
    ++o; // the filter byte, 0
    for (let b = 0; b < whole; ++b) {
      let byte = 0;
      for (let k = 0; k < perByte; ++k) byte = (byte << depth) | indices[i++];
      rows[o++] = byte;
    }
    if (rest) {
      let byte = 0;
      for (let k = 0; k < rest; ++k) byte = (byte << depth) | indices[i++];
      rows[o++] = byte << (depth * (perByte - rest));
    }
  }
  return rows;
}

// About this many bytes of filtered rows go to the deflate at a time.
const BAND_BYTES = 1 << 20;

// The zlib stream of the picture's filtered rows, as the pieces the deflate gave.
async function compressedRows(indices, width, height, depth) {
  const stream = new CompressionStream('deflate');
  const writer = stream.writable.getWriter();
  const pieces = [];
  const read = (async () => {
    const reader = stream.readable.getReader();
    for (let next = await reader.read(); !next.done; next = await reader.read()) pieces.push(next.value);
  })();
  const band = Math.max(1, Math.floor(BAND_BYTES / (Math.ceil((width * depth) / 8) + 1)));
  for (let top = 0; top < height; top += band) {
    await writer.ready;
    // A failed write fails the close below too, which reports it.
    writer.write(filteredRows(indices, width, top, Math.min(height, top + band), depth)).catch(() => {});
  }
  await writer.close();
  await read;
  return pieces;
}

// A PNG Blob of { width, height, indices, palette (RGB triples) }. `indices` must not
// change until the promise settles.
export async function indexedPng({ width, height, indices, palette }) {
  const depth = depthOf(palette.length / 3);
  const header = new Uint8Array(13);
  const view = new DataView(header.buffer);
  view.setUint32(0, width);
  view.setUint32(4, height);
  header[8] = depth;
  header[9] = 3; // colour type: palette
  const signature = Uint8Array.of(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a);
  const data = await compressedRows(indices, width, height, depth);
  return new Blob(
    [signature, ...chunk('IHDR', header), ...chunk('PLTE', palette), ...chunk('IDAT', ...data), ...chunk('IEND')],
    { type: 'image/png' },
  );
}
