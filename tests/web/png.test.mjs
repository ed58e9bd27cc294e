// The page's indexed PNG files and the block averages of its previews: plain functions,
// tested without a browser. The PNG is read back by netpbm's pngtopam (libpng, which
// checks every chunk's length and CRC), an independent decoder.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { indexedPng } from '../../web/src/png.js';
import { blockAverages } from '../../web/src/raster.js';

// A picture of `width` x `height` indices into a palette of `colours` colours, each pixel
// a different mix of its neighbours' indices (so that a pixel packed into the wrong place
// shows), with distinct colours in the palette.
function picture(width, height, colours) {
  const indices = new Uint8Array(width * height);
  let state = width * 7919 + height * 104729 + colours;
  for (let i = 0; i < indices.length; ++i) {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    indices[i] = (state >>> 24) % colours;
  }
  // The last colour in the last pixel: every palette entry can be reached.
  indices[indices.length - 1] = colours - 1;
  const palette = new Uint8Array(colours * 3);
  for (let c = 0; c < colours; ++c) palette.set([(c * 37) & 255, (c * 101 + 13) & 255, (c * 59 + 200) & 255], c * 3);
  return { width, height, indices, palette };
}

// The RGB samples libpng decodes from `png`, whatever its depth.
function decodedByLibpng(png) {
  const bytes = execFileSync('bash', ['-c', 'pngtopam | ppmtoppm | pamdepth 255'], { input: png, maxBuffer: 256 << 20 });
  const header = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(bytes.toString('latin1', 0, 64));
  return { width: Number(header[1]), height: Number(header[2]), samples: bytes.subarray(header[0].length) };
}

describe('indexed PNG', () => {
  // Every depth; widths that fill a row's last byte and that leave part of it; a picture
  // of several bands of rows; one pixel.
  const cases = [
    { colours: 2, depth: 1, sizes: [[1, 1], [8, 3], [13, 5], [16, 2]] },
    { colours: 4, depth: 2, sizes: [[3, 4], [4, 1], [9, 7]] },
    { colours: 5, depth: 4, sizes: [[1, 2], [7, 3], [10, 4]] },
    { colours: 16, depth: 4, sizes: [[5, 5]] },
    { colours: 17, depth: 8, sizes: [[3, 3]] },
    { colours: 64, depth: 8, sizes: [[11, 2], [2049, 1100]] },
  ];
  for (const { colours, depth, sizes } of cases) {
    for (const [width, height] of sizes) {
      test(`${colours} colours, ${width} x ${height}: ${depth} bits a pixel, the same pixels back`, async () => {
        const made = picture(width, height, colours);
        const png = Buffer.from(await (await indexedPng(made)).arrayBuffer());
        assert.equal(png[24], depth, 'the depth in the header');
        assert.equal(png[25], 3, 'a palette picture');
        const got = decodedByLibpng(png);
        assert.deepEqual([got.width, got.height], [width, height]);
        const want = new Uint8Array(width * height * 3);
        for (let i = 0; i < made.indices.length; ++i) want.set(made.palette.subarray(made.indices[i] * 3, made.indices[i] * 3 + 3), i * 3);
        assert.ok(Buffer.compare(Buffer.from(want), got.samples) === 0, 'the pixels decoded are the picture\'s');
      });
    }
  }

  test('a row longer than the deflate is fed at a time goes alone, and whole', async () => {
    // Wider than libpng's readers take by default: read back by libvips, which takes it.
    const [width, height] = [(1 << 20) + 3, 3];
    const made = picture(width, height, 64);
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'zarn-png-'));
    try {
      fs.writeFileSync(path.join(folder, 'wide.png'), Buffer.from(await (await indexedPng(made)).arrayBuffer()));
      execFileSync('vips', ['copy', path.join(folder, 'wide.png'), path.join(folder, 'wide.ppm')]);
      const bytes = fs.readFileSync(path.join(folder, 'wide.ppm'));
      const header = /^P6\s+(?:#.*\n)?(\d+)\s+(\d+)\s+255\s/.exec(bytes.toString('latin1', 0, 128));
      assert.deepEqual([Number(header[1]), Number(header[2])], [width, height]);
      const got = bytes.subarray(header[0].length);
      for (let i = 0; i < made.indices.length; ++i) {
        const at = made.indices[i] * 3;
        if (got[i * 3] !== made.palette[at] || got[i * 3 + 1] !== made.palette[at + 1] || got[i * 3 + 2] !== made.palette[at + 2]) assert.fail(`pixel ${i % width}, ${Math.floor(i / width)}`);
      }
    } finally {
      fs.rmSync(folder, { recursive: true, force: true });
    }
  });

  test('the picture\'s indices may be a view into a larger memory, as the library\'s are', async () => {
    const made = picture(6, 4, 5);
    const memory = new Uint8Array(100).fill(4);
    memory.set(made.indices, 33);
    const inside = await indexedPng({ ...made, indices: memory.subarray(33, 33 + 24) });
    const alone = await indexedPng(made);
    assert.deepEqual(new Uint8Array(await inside.arrayBuffer()), new Uint8Array(await alone.arrayBuffer()));
  });
});

describe('block averages of an indexed picture', () => {
  // Black, a colour, and white.
  const palette = Uint8Array.of(0, 0, 0, 200, 100, 40, 255, 255, 255);
  // 5 x 3: blocks of 2 leave a column of one and a row of one at the edges.
  const indices = Uint8Array.of(
    0, 1, 1, 1, 0,
    1, 1, 0, 1, 0,
    0, 1, 1, 1, 1,
  );
  const rgb = (rgba) => Array.from(rgba).filter((_, i) => i % 4 !== 3);

  test('blocks of two: each the average of the pixels it covers, edges over what remains', () => {
    const got = blockAverages({ width: 5, height: 3, indices, palette }, 2);
    assert.deepEqual([got.width, got.height], [3, 2]);
    assert.deepEqual(rgb(got.rgba), [
      // three of the colour and black; three of the colour and black; two blacks
      150, 75, 30, 150, 75, 30, 0, 0, 0,
      // black and the colour; the colour twice; the colour alone
      100, 50, 20, 200, 100, 40, 200, 100, 40,
    ]);
    assert.ok(Array.from(got.rgba).every((v, i) => i % 4 !== 3 || v === 255), 'opaque');
    assert.equal(got.colours, 2, 'white is not used');
  });

  test('a block of one is the pixel; a block larger than the picture is all of it', () => {
    const one = blockAverages({ width: 5, height: 3, indices, palette }, 1);
    assert.deepEqual(rgb(one.rgba), Array.from(indices).flatMap((i) => Array.from(palette.subarray(i * 3, i * 3 + 3))));
    const all = blockAverages({ width: 5, height: 3, indices: Uint8Array.of(...indices.subarray(0, 14), 2), palette }, 8);
    assert.deepEqual([all.width, all.height], [1, 1]);
    // 9 of the colour, 5 black and 1 white: (9 * 200 + 255) / 15, ...
    assert.deepEqual(rgb(all.rgba), [137, 77, 41]);
    assert.equal(all.colours, 3);
  });
});
