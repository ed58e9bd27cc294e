// The names the page gives what it brings into zarn's folder, and the format it reads a
// picture as: plain functions, tested without a browser.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { NAME_LIMIT, freeNames, plainName } from '../../web/src/names.js';
import { formatOf } from '../../web/src/decode.js';

describe('free names in zarn\'s folder', () => {
  const cases = [
    { name: 'a free name is kept', wanted: ['foto.ppm'], folder: [], names: ['foto.ppm'] },
    { name: 'a taken name is numbered from 2', wanted: ['foto.ppm'], folder: ['foto.ppm'], names: ['foto-2.ppm'] },
    { name: 'numbers in use are passed over', wanted: ['foto.ppm'], folder: ['foto.ppm', 'foto-2.ppm', 'foto-3.ppm'], names: ['foto-4.ppm'] },
    { name: 'a picture\'s two files keep one stem', wanted: ['foto.ppm', 'foto.pgm'], folder: ['foto.pgm', 'foto-2.ppm'], names: ['foto-3.ppm', 'foto-3.pgm'] },
    { name: 'a name without an extension', wanted: ['2'], folder: ['2'], names: ['2-2'] },
    { name: 'a stem with dots keeps all but the extension', wanted: ['a.b.ppm'], folder: ['a.b.ppm'], names: ['a.b-2.ppm'] },
    { name: 'a dot file is all stem', wanted: ['.ppm'], folder: ['.ppm'], names: ['.ppm-2'] },
    // A script may give any name: an extension as long as the limit still keeps a letter
    // of the stem, so that the number never starts the name.
    { name: 'an extension that takes the whole limit', wanted: [`a.${'e'.repeat(39)}`], folder: [`a.${'e'.repeat(39)}`], names: [`a-2.${'e'.repeat(39)}`] },
  ];
  for (const { name, wanted, folder, names } of cases) {
    test(name, () => assert.deepEqual(freeNames(wanted, (n) => folder.includes(n)), names));
  }

  test('a long name stays within zarn\'s limit when numbered', () => {
    const long = plainName('x'.repeat(60) + '.png', 'ppm');
    assert.equal(long.length, NAME_LIMIT);
    const taken = new Set([long]);
    for (let n = 2; n <= 12; ++n) {
      const [free] = freeNames([long], (name) => taken.has(name));
      assert.ok(free.length <= NAME_LIMIT && free.endsWith(`-${n}.ppm`), free);
      taken.add(free);
    }
  });

  test('the same name wanted twice is refused rather than looked for forever', () => {
    assert.throws(() => freeNames(['a.ppm', 'a.ppm'], () => false));
  });

  test('a picture\'s name becomes a name zarn\'s answers hold', () => {
    assert.equal(plainName('my photo, 1.jpeg', 'ppm'), 'my_photo__1.ppm');
    assert.equal(plainName('.png', 'pgm'), 'picture.pgm');
  });
});

describe('a picture\'s format by its first bytes', () => {
  const bytes = (...parts) => Uint8Array.from(parts.flatMap((p) => (typeof p === 'string' ? [...p].map((c) => c.charCodeAt(0)) : p)));
  const cases = [
    [bytes([0x89], 'PNG\r\n', [0x1a, 0x0a]), 'image/png'],
    [bytes([0xff, 0xd8, 0xff, 0xe0]), 'image/jpeg'],
    [bytes('GIF89a'), 'image/gif'],
    [bytes('RIFF', [1, 2, 3, 4], 'WEBPVP8 '), 'image/webp'],
    [bytes('RIFF', [1, 2, 3, 4], 'WAVEfmt '), ''],
    [bytes([0, 0, 0, 0x1c], 'ftypavif'), 'image/avif'],
    [bytes('BM', [0, 0]), 'image/bmp'],
    [bytes([0xff, 0xd8, 0x00]), ''],
    [bytes('P3\n'), ''],
    [bytes(), ''],
  ];
  for (const [head, type] of cases) {
    test(`${Buffer.from(head).toString('latin1').replace(/[^ -~]/g, '.') || '(empty)'}: ${type || 'none'}`, () => assert.equal(formatOf(head), type));
  }
});
