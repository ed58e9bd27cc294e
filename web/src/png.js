// Indexed PNG files of zarn's results: at most 64 colours, all known, so a palette and
// 1, 2, 4 or 8 bits a pixel hold them exactly, a quarter or less of RGBA's size. The
// browser's own deflate compresses the rows (CompressionStream: zlib's format, which is
// what a PNG's image data is).

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; ++n) {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(bytes, crc = 0xffffffff) {
  for (let i = 0; i < bytes.length; ++i) crc = CRC_TABLE[(crc ^ bytes[i]) & 0xff] ^ (crc >>> 8);
  return crc;
}

function chunk(type, data) {
  const out = new Uint8Array(12 + data.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, data.length);
  for (let i = 0; i < 4; ++i) out[4 + i] = type.charCodeAt(i);
  out.set(data, 8);
  view.setUint32(8 + data.length, (crc32(out.subarray(4, 8 + data.length)) ^ 0xffffffff) >>> 0);
  return out;
}

// The filtered rows (filter byte 0, then the pixels packed at `depth` bits).
function rowsOf(indices, width, height, depth) {
  const stride = Math.ceil((width * depth) / 8);
  const rows = new Uint8Array((stride + 1) * height);
  const perByte = 8 / depth;
  for (let y = 0; y < height; ++y) {
    const row = y * (stride + 1) + 1;
    const from = y * width;
    if (depth === 8) {
      rows.set(indices.subarray(from, from + width), row);
      continue;
    }
    for (let x = 0; x < width; ++x) {
      const shift = 8 - depth * ((x % perByte) + 1);
      rows[row + Math.floor(x / perByte)] |= indices[from + x] << shift;
    }
  }
  return rows;
}

async function deflate(bytes) {
  const stream = new Blob([bytes]).stream().pipeThrough(new CompressionStream('deflate'));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

// A PNG Blob of { width, height, indices, palette (RGB triples) }.
export async function indexedPng({ width, height, indices, palette }) {
  const colours = palette.length / 3;
  const depth = colours <= 2 ? 1 : colours <= 4 ? 2 : colours <= 16 ? 4 : 8;
  const header = new Uint8Array(13);
  const view = new DataView(header.buffer);
  view.setUint32(0, width);
  view.setUint32(4, height);
  header[8] = depth;
  header[9] = 3; // colour type: palette
  const signature = Uint8Array.of(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a);
  const data = await deflate(rowsOf(indices, width, height, depth));
  return new Blob(
    [signature, chunk('IHDR', header), chunk('PLTE', palette), chunk('IDAT', data), chunk('IEND', new Uint8Array(0))],
    { type: 'image/png' },
  );
}
