// The page in Debian's Chromium against the native zarn: the same keys give the same
// console bytes, the same inputs the same files, byte for byte.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { ROOT, launchBrowser, nativeTerminal, openPage, pageOutput, serve } from './harness.mjs';

const NATIVE = path.resolve(process.env.ZARN_NATIVE ?? path.join(ROOT, 'build/release/zarn'));
const SITE = path.resolve(process.env.ZARN_SITE ?? path.join(ROOT, 'build/web'));

// A plain image with gradients and noise (so that every palette has work to do), the
// same bytes for the same arguments.
function plainImage(width, height, channels, seed, { comment = '# test image' } = {}) {
  let state = seed >>> 0;
  const random = () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state >>> 24;
  };
  const lines = [`${channels === 3 ? 'P3' : 'P2'}`, comment, `${width} ${height}`, '255'];
  let line = [];
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      for (let c = 0; c < channels; ++c) {
        const ramp = c === 0 ? (x * 255) / width : c === 1 ? (y * 255) / height : ((x + y) * 127) / (width + height);
        line.push(Math.max(0, Math.min(255, Math.round(ramp + (random() - 128) / 4))));
        if (line.length === 16) {
          lines.push(line.join(' '));
          line = [];
        }
      }
    }
  }
  if (line.length) lines.push(line.join(' '));
  return Buffer.from(lines.join('\n') + '\n', 'latin1');
}

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

let server;
let browser;
let scratch;

before(async () => {
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'zarn-web-test-'));
  server = await serve(SITE, scratch);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
  fs.rmSync(scratch, { recursive: true, force: true });
});

// A folder for one native run, holding `files`.
function nativeFolder(files) {
  const folder = fs.mkdtempSync(path.join(scratch, 'native-'));
  for (const [name, bytes] of Object.entries(files)) fs.writeFileSync(path.join(folder, name), bytes);
  return folder;
}

// Types `keys`, an interrupt only once the program waits for its next line (typed
// ahead, it would throw away the lines the program has not read yet).
async function typeAndWait(page, keys) {
  for (const part of keys.split(/(?=\x03)/)) {
    await page.evaluate((k) => {
      window.zarnPage.type(k);
      return window.zarnPage.done();
    }, part);
  }
}

async function pageFile(page, name) {
  const bytes = await page.evaluate((n) => {
    const b = window.zarnPage.fileBytes(n);
    return b && Array.from(b);
  }, name);
  return bytes && Buffer.from(bytes);
}

// The start of a file of the page's folder, as text; null when there is no such file.
async function pageFileStart(page, name, count = 200) {
  return page.evaluate((n, c) => {
    const bytes = window.zarnPage.fileBytes(n);
    return bytes && new TextDecoder('latin1').decode(bytes.subarray(0, c));
  }, name, count);
}

// Waits until the page says which names to type for the picture just brought in.
async function pictureTaken(page, picture) {
  await page.waitForFunction((n) => document.querySelector('#status').textContent.startsWith(`${n} is in`), {}, picture);
}

describe('a dialogue typed in the page', () => {
  const colour = plainImage(37, 23, 3, 1);
  const grey = plainImage(41, 19, 1, 2);
  // The comment line missing: the header fault screen.
  const faulty = Buffer.from('P3\n2 1\n255\n1 2 3 4 5 6\n', 'latin1');
  const files = { 'slika.ppm': colour, 'siva.pgm': grey, 'napaka.ppm': faulty };
  const cases = [
    {
      name: 'two conversions, then leave',
      keys: '1\r2\r1\rslika.ppm\rizhod5.ppm\rd\r2\rsiva.pgm\rizhod.pgm\rn\r',
      written: ['izhod5.ppm', 'izhod.pgm'],
    },
    { name: 'every palette of the colour menu', keys: '1\r1\rslika.ppm\ra.ppm\rd\r1\r3\rslika.ppm\rb.ppm\rd\r1\r4\rslika.ppm\rc.ppm\rd\r1\r5\rslika.ppm\rd.ppm\rn\r', written: ['a.ppm', 'b.ppm', 'c.ppm', 'd.ppm'] },
    { name: 'a header fault', keys: '1\r4\rnapaka.ppm\rn\r' },
    { name: 'a missing file, an existing output name, wrong choices', keys: '7\r1\r4\rnema.ppm\rd\rslika.ppm\rslika.ppm\r1\rslika.ppm\rnova.ppm\rx\rn\r', written: ['nova.ppm'] },
    // A directory as the input; names that a slash ends early, one of them blank, so that
    // zarn asks for the unit's name on a line of its own.
    { name: 'a directory as the input', keys: '1\r4\r.\rn\r' },
    { name: 'a blank output name, asked for again', keys: '1\r4\rslika.ppm\r/dev/null\r2\rn\r', written: ['2'] },
    { name: 'an output name cut at its slash', keys: '1\r4\rslika.ppm\rx/y.ppm\rn\r', written: ['x'] },
    // Backspace, Ctrl+U and Ctrl+W edit the line before the program sees it.
    { name: 'typing corrected on the line', keys: '9\x7f1\r4\rxx yy\x17\x17slik\x15slika.ppm\rizhod.ppm\rn\r', written: ['izhod.ppm'] },
    // An input named after the console device: the image is typed at the terminal, and
    // the program reads its samples there, suspended between the lines.
    { name: 'an image typed at the console', keys: '1\r4\rcon.ppm\rP3\r# x\r2 1\r255\r1 2 3 250 251 252\r\x04izhod.ppm\rn\r', written: ['1'] },
    // Ctrl+C ends the program at once, as the terminal's interrupt does.
    { name: 'an interrupt at a prompt', keys: '1\r4\r\x03' },
    // Ctrl+D at the start of a line: the end of the console's data, a fault report.
    { name: 'the end of data at a prompt', keys: '1\r\x04' },
    { name: 'the end of data at a file name', keys: '1\r4\r\x04' },
  ];
  for (const { name, keys, written = [] } of cases) {
    test(name, async () => {
      const folder = nativeFolder(files);
      const expected = nativeTerminal(NATIVE, keys, folder);
      const page = await openPage(browser, server.url);
      try {
        await page.evaluate((all) => {
          for (const [n, bytes] of Object.entries(all)) window.zarnPage.addFile(n, new Uint8Array(bytes));
        }, Object.fromEntries(Object.entries(files).map(([n, b]) => [n, Array.from(b)])));
        await typeAndWait(page, keys);
        assert.equal((await pageOutput(page)).toString('latin1'), expected.toString('latin1'));
        for (const file of written) {
          assert.deepEqual(await pageFile(page, file), fs.readFileSync(path.join(folder, file)), file);
        }
      } finally {
        await page.close();
      }
    });
  }
});

describe('conversions at the size limits', () => {
  const cases = [
    { name: 'colour, 1210 x 908, 27 colours', file: 'barvna.ppm', image: () => plainImage(1210, 908, 3, 7), keys: '1\r4\rbarvna.ppm\rizhod.ppm\rn\r', output: 'izhod.ppm' },
    { name: 'grey, 2100 x 1575', file: 'siva.pgm', image: () => plainImage(2100, 1575, 1, 8), keys: '2\rsiva.pgm\rizhod.pgm\rn\r', output: 'izhod.pgm' },
  ];
  for (const { name, file, image, keys, output } of cases) {
    test(name, async () => {
      const folder = nativeFolder({ [file]: image() });
      fs.copyFileSync(path.join(folder, file), path.join(scratch, file));
      const expected = nativeTerminal(NATIVE, keys, folder);
      const want = fs.readFileSync(path.join(folder, output));
      const page = await openPage(browser, server.url);
      try {
        await page.evaluate(async (n) => {
          const bytes = new Uint8Array(await (await fetch(`extra/${n}`)).arrayBuffer());
          window.zarnPage.addFile(n, bytes);
        }, file);
        await typeAndWait(page, keys);
        assert.equal((await pageOutput(page)).toString('latin1'), expected.toString('latin1'));
        const got = await page.evaluate(async (n) => {
          const bytes = window.zarnPage.fileBytes(n);
          if (!bytes) return null;
          const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
          return { size: bytes.length, sha256: Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('') };
        }, output);
        assert.deepEqual(got, { size: want.length, sha256: sha256(want) });
      } finally {
        await page.close();
      }
    });
  }
});

// The samples of a binary netpbm file (P5 or P6) as pngtopam writes it.
function rawSamples(bytes) {
  const text = bytes.toString('latin1');
  const header = /^(P[56])\s+(\d+)\s+(\d+)\s+(\d+)\s/.exec(text);
  return {
    width: Number(header[2]),
    height: Number(header[3]),
    samples: Array.from(bytes.subarray(header[0].length)),
  };
}

// The samples of a plain file (P2 or P3), its comment line checked on the way.
function plainSamples(bytes) {
  const lines = bytes.toString('latin1').split('\n');
  assert.match(lines[1], /^#/, 'the second line is the comment zarn looks for');
  const numbers = lines.slice(2).join(' ').trim().split(/\s+/).map(Number);
  return { width: numbers[0], height: numbers[1], samples: numbers.slice(3) };
}

describe('a picture brought in through the page', () => {
  const cases = [
    { name: 'a colour PNG becomes the .ppm netpbm reads from it', picture: 'foto.png', plain: 'foto.ppm', make: 'ppm' },
    { name: 'a grey PNG becomes the .pgm netpbm reads from it', picture: 'siva slika.png', plain: 'siva_slika.pgm', make: 'pgm' },
  ];
  for (const { name, picture, plain, make } of cases) {
    test(name, async () => {
      const source = path.join(scratch, `source.${make}`);
      fs.writeFileSync(source, plainImage(53, 31, make === 'ppm' ? 3 : 1, 5));
      const png = path.join(scratch, picture);
      fs.writeFileSync(png, execFileSync('pnmtopng', [source], { maxBuffer: 256 << 20 }));
      const expected = rawSamples(execFileSync('pngtopam', [png], { maxBuffer: 256 << 20 }));
      const page = await openPage(browser, server.url);
      try {
        const input = await page.$('#picture');
        await input.uploadFile(png);
        await pictureTaken(page, picture);
        assert.deepEqual(plainSamples(await pageFile(page, plain)), expected);
        assert.match(await page.$eval('#picture-note', (e) => e.textContent), new RegExp(plain.replace('.', '\\.')));
      } finally {
        await page.close();
      }
    });
  }

  test('a picture larger than the limit is scaled down to it, and zarn takes it', async () => {
    const source = path.join(scratch, 'large.ppm');
    fs.writeFileSync(source, plainImage(1500, 1000, 3, 9));
    const png = path.join(scratch, 'velika.png');
    fs.writeFileSync(png, execFileSync('pnmtopng', [source], { maxBuffer: 256 << 20 }));
    const page = await openPage(browser, server.url);
    try {
      await (await page.$('#picture')).uploadFile(png);
      await pictureTaken(page, 'velika.png');
      const [width, height] = (await pageFileStart(page, 'velika.ppm')).split('\n')[2].split(' ').map(Number);
      assert.ok(width * height * 3 <= 3296040 && width * height * 3 > 3296040 * 0.99, `${width} x ${height}`);
      assert.match(await page.$eval('#picture-note', (e) => e.textContent), /scaled down from 1500 × 1000/);
      await typeAndWait(page, '1\r4\rvelika.ppm\rizhod.ppm\rn\r');
      assert.match(await pageFileStart(page, 'izhod.ppm'), new RegExp(`^P3\r\n.*\r\n *${width} +${height}\r\n`));
    } finally {
      await page.close();
    }
  });
});

test('after the page has loaded, nothing goes to the network, and it works offline', async () => {
  const page = await browser.newPage();
  page.setDefaultTimeout(120000);
  const requests = [];
  page.on('request', (request) => requests.push(request.url()));
  try {
    await page.goto(server.url, { waitUntil: 'load' });
    await page.waitForFunction(() => window.zarnPage !== undefined);
    await page.evaluate(() => window.zarnPage.done());
    const atLoad = requests.length;
    await page.setOfflineMode(true);
    const source = path.join(scratch, 'offline.ppm');
    fs.writeFileSync(source, plainImage(64, 48, 3, 11));
    const png = path.join(scratch, 'offline.png');
    fs.writeFileSync(png, execFileSync('pnmtopng', [source], { maxBuffer: 256 << 20 }));
    await (await page.$('#picture')).uploadFile(png);
    await pictureTaken(page, 'offline.png');
    await typeAndWait(page, '1\r4\roffline.ppm\rizhod.ppm\rd\r2\roffline.pgm\rizhod.pgm\rn\r');
    await page.waitForFunction(() => document.querySelectorAll('#files figure').length === 2);
    await page.click('#compare-button');
    await page.waitForFunction(() => document.querySelectorAll('#compare figure').length === 8);
    const network = requests.slice(atLoad).filter((url) => !/^(data|blob):/.test(url));
    assert.deepEqual(network, []);
    assert.ok(requests.slice(0, atLoad).every((url) => url.startsWith(server.url)), 'only the page itself at load');
  } finally {
    await page.close();
  }
});
