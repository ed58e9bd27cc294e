// The page in Debian's Chromium and Firefox ESR against the native zarn: the same keys
// give the same console bytes, the same inputs the same files, byte for byte; and the
// page as people use it: by keyboard, on a phone, with a screen reader's checker,
// offline, and on a host that does not isolate it.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { BROWSERS, ROOT, launchBrowser, nativeTerminal, openPage, pageFile, pageOutput, serve } from './harness.mjs';

const NATIVE = path.resolve(process.env.ZARN_NATIVE ?? path.join(ROOT, 'build/release/zarn'));
const CONVERT = path.resolve(process.env.ZARN_CONVERT ?? path.join(ROOT, 'build/release/zarn-convert'));
const SITE = path.resolve(process.env.ZARN_SITE ?? path.join(ROOT, 'build/web'));
const AXE = createRequire(path.join(ROOT, 'web/package.json')).resolve('axe-core/axe.min.js');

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
let scratch;
const browsers = {};

before(async () => {
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'zarn-web-test-'));
  server = await serve(SITE, scratch);
  await Promise.all(BROWSERS.map(async (kind) => (browsers[kind] = await launchBrowser(kind))));
});

after(async () => {
  await Promise.all(Object.values(browsers).map((browser) => browser.close()));
  await server?.close();
  fs.rmSync(scratch, { recursive: true, force: true });
});

// A folder for one native run, holding `files`.
function nativeFolder(files) {
  const folder = fs.mkdtempSync(path.join(scratch, 'native-'));
  for (const [name, bytes] of Object.entries(files)) fs.writeFileSync(path.join(folder, name), bytes);
  return folder;
}

// A file of `bytes` under `name`, in a folder of its own.
function nativeFolderFile(name, bytes) {
  const file = path.join(nativeFolder({ [name]: bytes }), name);
  return file;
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

// The start of a file of the page's folder, as text; null when there is no such file.
async function pageFileStart(page, name, count = 200) {
  return page.evaluate(async (n, c) => {
    const bytes = await window.zarnPage.fileBytes(n);
    return bytes && new TextDecoder('latin1').decode(bytes.subarray(0, c));
  }, name, count);
}

// As base64: a list of numbers is slow to hand to a page, Firefox's especially.
async function addFiles(page, files) {
  await page.evaluate((all) => {
    for (const [n, text] of Object.entries(all)) {
      window.zarnPage.addFile(n, Uint8Array.from(atob(text), (c) => c.charCodeAt(0)));
    }
  }, Object.fromEntries(Object.entries(files).map(([n, b]) => [n, b.toString('base64')])));
}

// A page that accepts the warning before leaving results behind.
async function newPage(kind) {
  const page = await browsers[kind].newPage();
  page.setDefaultTimeout(120000);
  page.on('dialog', (dialog) => dialog.accept());
  return page;
}

// Waits until the page says the picture just brought in is in zarn's folder. The note
// beside the chooser, not the status line: zarn's own state may take that at once.
async function pictureTaken(page, picture) {
  await page.waitForFunction((n) => document.querySelector('#picture-note').textContent.startsWith(`${n} is in`), {}, picture);
}

// A PNG made by netpbm from a plain image.
function pngOf(name, plain) {
  const source = path.join(scratch, `${name}.source`);
  fs.writeFileSync(source, plain);
  const png = path.join(scratch, name);
  fs.writeFileSync(png, execFileSync('pnmtopng', [source], { maxBuffer: 256 << 20 }));
  return png;
}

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

// Serious and critical findings of axe-core on the page as it stands.
async function accessibilityFaults(page) {
  await page.addScriptTag({ path: AXE });
  const found = await page.evaluate(async () => {
    const result = await window.axe.run(document, { runOnly: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] });
    return result.violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  });
  return found;
}

// For the same bytes in both browsers, each browser's results against the native ones.
for (const kind of BROWSERS) {
  describe(`${kind}: a dialogue typed in the page`, () => {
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
      // The first result is kept in the page's compact form by the time zarn opens it
      // again: as its input, and as an output name that exists.
      { name: 'a result converted again, and its name taken', keys: '1\r5\rslika.ppm\ra.ppm\rd\r1\r1\ra.ppm\ra.ppm\r1\ra.ppm\rb.ppm\rn\r', written: ['a.ppm', 'b.ppm'] },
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
      // the program reads its samples there, waiting between the lines.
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
        const page = await openPage(browsers[kind], server.url);
        try {
          await addFiles(page, files);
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

    // Keys typed and files given while zarn is still loading are kept for it.
    test('keys and a file given before zarn is ready', async () => {
      const keys = '1\r4\rslika.ppm\rrano.ppm\rn\r';
      const folder = nativeFolder(files);
      const expected = nativeTerminal(NATIVE, keys, folder);
      const page = await browsers[kind].newPage();
      try {
        await page.goto(server.url, { waitUntil: 'domcontentloaded' });
        await page.waitForFunction(() => window.zarnPage !== undefined);
        await addFiles(page, { 'slika.ppm': colour });
        await page.evaluate((k) => window.zarnPage.type(k), keys);
        await page.evaluate(() => window.zarnPage.done());
        assert.equal((await pageOutput(page)).toString('latin1'), expected.toString('latin1'));
        assert.deepEqual(await pageFile(page, 'rano.ppm'), fs.readFileSync(path.join(folder, 'rano.ppm')));
      } finally {
        await page.close();
      }
    });
  });

  describe(`${kind}: conversions at the size limits`, () => {
    // The grey limit once, in Firefox: the colour limit in both browsers already holds
    // the two to the same bytes.
    const cases = [
      { name: 'colour, 1210 x 908, 27 colours', file: 'barvna.ppm', image: () => plainImage(1210, 908, 3, 7), keys: '1\r4\rbarvna.ppm\rizhod.ppm\rn\r', output: 'izhod.ppm' },
      { name: 'grey, 2100 x 1575', file: 'siva.pgm', image: () => plainImage(2100, 1575, 1, 8), keys: '2\rsiva.pgm\rizhod.pgm\rn\r', output: 'izhod.pgm', only: 'firefox' },
    ].filter((c) => !c.only || c.only === kind);
    for (const { name, file, image, keys, output } of cases) {
      test(name, async () => {
        const folder = nativeFolder({ [file]: image() });
        fs.copyFileSync(path.join(folder, file), path.join(scratch, file));
        const expected = nativeTerminal(NATIVE, keys, folder);
        const want = fs.readFileSync(path.join(folder, output));
        const page = await openPage(browsers[kind], server.url);
        try {
          await page.evaluate(async (n) => {
            const bytes = new Uint8Array(await (await fetch(`extra/${n}`)).arrayBuffer());
            window.zarnPage.addFile(n, bytes);
          }, file);
          await typeAndWait(page, keys);
          assert.equal((await pageOutput(page)).toString('latin1'), expected.toString('latin1'));
          const got = await page.evaluate(async (n) => {
            const bytes = await window.zarnPage.fileBytes(n);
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

  describe(`${kind}: pictures brought in through the page`, () => {
    const cases = [
      { name: 'a colour PNG becomes the .ppm netpbm reads from it', picture: 'foto.png', plain: 'foto.ppm', channels: 3 },
      { name: 'a grey PNG becomes the .pgm netpbm reads from it', picture: 'siva slika.png', plain: 'siva_slika.pgm', channels: 1 },
    ];
    for (const { name, picture, plain, channels } of cases) {
      test(name, async () => {
        const png = pngOf(picture, plainImage(53, 31, channels, 5));
        const expected = rawSamples(execFileSync('pngtopam', [png], { maxBuffer: 256 << 20 }));
        // Chosen while zarn is still loading: the picture waits for it.
        const page = await browsers[kind].newPage();
        page.setDefaultTimeout(120000);
        try {
          await page.goto(server.url, { waitUntil: 'domcontentloaded' });
          await (await page.$('#picture')).uploadFile(png);
          await pictureTaken(page, picture);
          assert.deepEqual(plainSamples(await pageFile(page, plain)), expected);
          assert.match(await page.$eval('#inputs li .names', (e) => e.textContent), new RegExp(`type ${plain.replace('.', '\\.')}`));
        } finally {
          await page.close();
        }
      });
    }
  });
}

describe('chromium: pictures, results and downloads', () => {
  let page;
  let downloads;
  before(async () => {
    downloads = fs.mkdtempSync(path.join(scratch, 'downloads-'));
  });
  after(() => page?.close());

  // A download once whole: Chromium puts an empty file under the name at the start and
  // writes into NAME.crdownload, which it renames over it at the end.
  async function downloaded(name) {
    const file = path.join(downloads, name);
    const whole = () => fs.existsSync(file) && !fs.existsSync(`${file}.crdownload`) && fs.statSync(file).size > 0;
    for (let i = 0; i < 1200 && !whole(); ++i) await new Promise((r) => setTimeout(r, 100));
    return fs.readFileSync(file);
  }

  test('a picture larger than the limit is scaled down to it, and zarn takes it', async () => {
    page = await openPage(browsers.chromium, server.url);
    const cdp = await page.createCDPSession();
    await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
    const png = pngOf('velika.png', plainImage(1500, 1000, 3, 9));
    await (await page.$('#picture')).uploadFile(png);
    await pictureTaken(page, 'velika.png');
    const [width, height] = (await pageFileStart(page, 'velika.ppm')).split('\n')[2].split(' ').map(Number);
    assert.ok(width * height * 3 <= 3296040 && width * height * 3 > 3296040 * 0.99, `${width} x ${height}`);
    assert.match(await page.$eval('#inputs li[data-name="velika.ppm"] p', (e) => e.textContent), /scaled down from 1500 × 1000/);
    await typeAndWait(page, '1\r4\rvelika.ppm\rizhod.ppm\rd\r');
    assert.match(await pageFileStart(page, 'izhod.ppm'), new RegExp(`^P3\r\n.*\r\n *${width} +${height}\r\n`));
  });

  test('a damaged picture and a file that is none get a message, and zarn goes on', async () => {
    const cases = [
      { file: 'cut.png', bytes: fs.readFileSync(pngOf('whole.png', plainImage(40, 30, 3, 6))).subarray(0, 200) },
      { file: 'notes.txt', bytes: Buffer.from('not a picture\n') },
    ];
    for (const { file, bytes } of cases) {
      fs.writeFileSync(path.join(scratch, file), bytes);
      await (await page.$('#picture')).uploadFile(path.join(scratch, file));
      await page.waitForFunction((n) => document.querySelector('#picture-note').textContent === `The browser cannot read ${n} as a picture.`, {}, file);
    }
    await typeAndWait(page, '9\r');
    assert.match(await page.$eval('#status', (e) => e.textContent), /waits for your answer/);
  });

  test('zarn\'s own plain files are taken byte for byte, several at once', async () => {
    const files = { 'moja.ppm': plainImage(20, 10, 3, 3, { comment: '# mine' }), 'moja.pgm': plainImage(20, 10, 1, 4) };
    for (const [name, bytes] of Object.entries(files)) fs.writeFileSync(path.join(scratch, name), bytes);
    await (await page.$('#picture')).uploadFile(...Object.keys(files).map((name) => path.join(scratch, name)));
    await page.waitForFunction(() => document.querySelectorAll('#inputs li').length === 3);
    for (const [name, bytes] of Object.entries(files)) assert.deepEqual(await pageFile(page, name), bytes, name);
  });

  test('a result downloads as zarn\'s file and as an indexed PNG of the same pixels, and can be removed', async () => {
    const folder = nativeFolder({ 'velika.ppm': await pageFile(page, 'velika.ppm') });
    nativeTerminal(NATIVE, '1\r4\rvelika.ppm\rizhod.ppm\rn\r', folder);
    const want = fs.readFileSync(path.join(folder, 'izhod.ppm'));
    await page.waitForSelector('#files figure[data-name="izhod.ppm"]');
    await page.click('#files figure[data-name="izhod.ppm"] button[aria-label="Download izhod.ppm, zarn\'s own file"]');
    assert.deepEqual(await downloaded('izhod.ppm'), want);
    await page.click('#files figure[data-name="izhod.ppm"] button[aria-label="Download izhod.png"]');
    const png = await downloaded('izhod.png');
    assert.equal(png[25], 3, 'colour type 3: a palette');
    const pngPath = path.join(downloads, 'izhod.png');
    assert.deepEqual(rawSamples(execFileSync('pngtopam', [pngPath], { maxBuffer: 256 << 20 })), plainSamples(want));
    // Removed, the name is free again, as after deleting the file.
    await page.click('#files figure[data-name="izhod.ppm"] button[aria-label="Remove izhod.ppm from zarn\'s folder"]');
    await typeAndWait(page, '1\r1\rvelika.ppm\rizhod.ppm\rd\r');
    assert.equal((await pageOutput(page)).toString('latin1').match(/Ta datoteka ze obstaja/g), null);
  });

  test('the compare view shows every palette, and each card downloads and opens its result', async () => {
    await page.click('#inputs button[aria-label="Compare palettes on velika.ppm"]');
    await page.waitForFunction(() => document.querySelectorAll('#compare figure canvas').length === 7, { timeout: 300000 });
    const folder = nativeFolder({ 'velika.ppm': await pageFile(page, 'velika.ppm') });
    nativeTerminal(NATIVE, '1\r3\rvelika.ppm\rosem.ppm\rn\r', folder);
    const card = '#compare figure[data-name="palette3.ppm"]';
    await page.click(`${card} button[aria-label="Download palette3.ppm, zarn's own file"]`);
    assert.deepEqual(await downloaded('palette3.ppm'), fs.readFileSync(path.join(folder, 'osem.ppm')));
    await page.click(`${card} button.preview`);
    await page.waitForSelector('#viewer[open] #viewer-stage canvas.after');
    for (const zoom of ['100', '400', 'fit']) await page.click(`#viewer [data-zoom="${zoom}"]`);
    assert.equal(await page.$eval('#viewer-compare', (e) => e.hidden), false, 'the before/after slider');
    assert.deepEqual(await accessibilityFaults(page), [], 'the full view');
    await page.keyboard.press('Escape');
    assert.deepEqual(await accessibilityFaults(page), [], 'the compare view');
  });

  test('the terminal leaves the keys of the page to the page', async () => {
    const before = (await pageOutput(page)).length;
    await page.click('#terminal');
    // Shift+Tab and Tab leave the terminal and type nothing.
    await page.keyboard.down('Shift');
    await page.keyboard.press('Tab');
    await page.keyboard.up('Shift');
    assert.equal(await page.evaluate(() => document.activeElement.closest('#terminal')), null);
    await page.click('#terminal');
    for (const key of ['PageUp', 'PageDown', 'ArrowUp', 'ArrowLeft', 'Escape']) await page.keyboard.press(key);
    assert.equal(await page.evaluate(() => document.activeElement.closest('#terminal')), null, 'Escape leaves');
    // Ctrl+C over a selection copies it and leaves zarn running.
    const box = await page.$eval('#terminal .xterm-screen', (e) => {
      const r = e.getBoundingClientRect();
      return { x: r.x, y: r.y, width: r.width };
    });
    await page.mouse.move(box.x + 20, box.y + 30);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width - 20, box.y + 60);
    await page.mouse.up();
    await page.keyboard.down('Control');
    await page.keyboard.press('c');
    await page.keyboard.up('Control');
    await page.click('#terminal');
    await page.keyboard.type('3');
    await page.keyboard.press('Enter');
    await page.evaluate(() => window.zarnPage.done());
    const typed = (await pageOutput(page)).subarray(before).toString('latin1');
    assert.match(typed, /NASVIDENJE/, 'only "3" reached zarn, which then said goodbye');
    // Started again, zarn finds its folder as it was.
    await page.click('#restart');
    await page.evaluate(() => window.zarnPage.done());
    assert.match((await pageOutput(page)).toString('latin1'), /^\s*\*+\r\n/, 'a fresh banner');
    assert.ok((await pageFileStart(page, 'velika.ppm')).startsWith('P3\n'));
  });
});

describe('chromium: by keyboard alone', () => {
  test('a whole conversion and a download, and no focus taken at load', async () => {
    const downloads = fs.mkdtempSync(path.join(scratch, 'keyboard-'));
    pngOf('pasted.png', plainImage(30, 20, 3, 12));
    const page = await openPage(browsers.chromium, server.url);
    try {
      const cdp = await page.createCDPSession();
      await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
      assert.equal(await page.evaluate(() => document.activeElement === document.body), true, 'focus is the page\'s at load');
      await addFiles(page, { 'slika.ppm': plainImage(37, 23, 3, 1) });
      // Tab to the terminal: the skip link first, which goes on into the terminal; or on
      // past the picture chooser.
      const focused = () => page.evaluate(() => {
        const e = document.activeElement;
        return e.closest('#terminal') ? 'terminal' : e.getAttribute('aria-label') ?? (e.matches('a') ? e.textContent : e.id || e.textContent);
      });
      await page.keyboard.press('Tab');
      assert.equal(await focused(), 'Skip to zarn\'s terminal');
      await page.keyboard.press('Tab');
      assert.equal(await focused(), 'picture');
      await page.keyboard.press('Tab');
      assert.equal(await focused(), 'terminal');
      await page.keyboard.down('Shift');
      for (const key of ['Tab', 'Tab']) await page.keyboard.press(key);
      await page.keyboard.up('Shift');
      await page.keyboard.press('Enter');
      assert.equal(await focused(), 'terminal');
      for (const answer of ['1', '4', 'slika.ppm', 'tipke.ppm']) {
        await page.keyboard.type(answer);
        await page.keyboard.press('Enter');
        await page.evaluate(() => window.zarnPage.done());
      }
      await page.waitForSelector('#files figure[data-name="tipke.ppm"]');
      // On from the terminal by Tab alone, to the result's download.
      let label = '';
      for (let i = 0; i < 40 && label !== 'Download tipke.ppm, zarn\'s own file'; ++i) {
        await page.keyboard.press('Tab');
        label = await focused();
      }
      assert.equal(label, 'Download tipke.ppm, zarn\'s own file');
      await page.keyboard.press('Enter');
      const file = path.join(downloads, 'tipke.ppm');
      for (let i = 0; i < 600 && !fs.existsSync(file); ++i) await new Promise((r) => setTimeout(r, 100));
      assert.deepEqual(fs.readFileSync(file), await pageFile(page, 'tipke.ppm'));
      assert.deepEqual(await accessibilityFaults(page), [], 'after a conversion');
      // A picture pasted from the clipboard is brought in like a chosen one.
      await page.evaluate(async () => {
        const pasted = new DataTransfer();
        pasted.items.add(new File([await (await fetch('extra/pasted.png')).blob()], 'pasted.png', { type: 'image/png' }));
        document.dispatchEvent(new ClipboardEvent('paste', { clipboardData: pasted, bubbles: true }));
      });
      await pictureTaken(page, 'pasted.png');
      // Leaving the page with results asks first.
      const asked = new Promise((resolve) => page.once('dialog', (dialog) => resolve(dialog.type()) || dialog.dismiss()));
      page.goto(`${server.url}gallery.html`).catch(() => {});
      assert.equal(await asked, 'beforeunload');
    } finally {
      await page.close();
    }
  });
});

for (const kind of BROWSERS) {
  describe(`${kind}: the page as people see it`, () => {
    test('at load: no accessibility faults, the dialogue readable as text in Slovenian', async () => {
      const page = await openPage(browsers[kind], server.url);
      try {
        assert.deepEqual(await accessibilityFaults(page), []);
        const log = await page.$eval('#transcript', (e) => ({ lang: e.lang, role: e.getAttribute('role'), text: e.textContent }));
        assert.deepEqual([log.lang, log.role], ['sl', 'log']);
        assert.match(log.text, /IZBERI ENO OD NASLEDNJIH MOZNOSTI/);
        assert.match(await page.$eval('#status', (e) => e.textContent), /waits for your answer/);
      } finally {
        await page.close();
      }
    });

    test('on a phone: no sideways scrolling, touch targets of 44 px, the gallery too', async () => {
      const page = await newPage(kind);
      try {
        // The page with a result last: leaving it would ask first.
        for (const width of [390, 360]) {
          await page.setViewport({ width, height: 800 });
          for (const url of [`${server.url}gallery.html`, server.url]) {
            await page.goto(url, { waitUntil: 'load' });
            if (url === server.url && width === 360) {
              await page.evaluate(() => window.zarnPage.done());
              await addFiles(page, { 'slika.ppm': plainImage(400, 300, 3, 1) });
              await typeAndWait(page, '1\r4\rslika.ppm\rizhod.ppm\rd\r');
              await page.waitForSelector('#files figure canvas');
            }
            const layout = await page.evaluate(() => ({
              scroll: document.documentElement.scrollWidth,
              width: window.innerWidth,
              small: [...document.querySelectorAll('button, input, a, select')]
                .filter((e) => e.offsetParent !== null && !e.matches('p a, p code, td a'))
                .map((e) => [e.getAttribute('aria-label') || e.textContent || e.id, e.getBoundingClientRect()])
                .filter(([, r]) => r.height < 44 || r.width < 44)
                .map(([name, r]) => `${name} ${Math.round(r.width)}x${Math.round(r.height)}`),
            }));
            assert.ok(layout.scroll <= layout.width, `${url} at ${width}: ${layout.scroll} px wide`);
            assert.deepEqual(layout.small, [], `${url} at ${width}`);
            if (url !== server.url && width === 360) assert.deepEqual(await accessibilityFaults(page), [], 'the gallery');
          }
        }
      } finally {
        await page.close();
      }
    });

    // A server of its own: the service worker it installs belongs to that origin.
    test('reloaded offline, the page and the gallery come from its service worker', async () => {
      const own = await serve(SITE, scratch);
      const page = await newPage(kind);
      let closed = false;
      try {
        await page.goto(own.url, { waitUntil: 'load' });
        await page.evaluate(() => navigator.serviceWorker.ready);
        // Nothing goes out once the page is there: a picture, a conversion, the compare.
        const atLoad = own.requests.length;
        await page.evaluate(() => window.zarnPage.done());
        await (await page.$('#picture')).uploadFile(pngOf('offline.png', plainImage(64, 48, 3, 11)));
        await pictureTaken(page, 'offline.png');
        await typeAndWait(page, '1\r4\roffline.ppm\rizhod.ppm\rd\r');
        await page.click('#compare-button');
        await page.waitForFunction(() => document.querySelectorAll('#compare figure canvas').length === 7);
        assert.deepEqual(own.requests.slice(atLoad), []);
        await own.close();
        closed = true;
        await page.goto(own.url, { waitUntil: 'load' });
        await page.waitForFunction(() => window.zarnPage !== undefined);
        await page.evaluate(() => window.zarnPage.done());
        assert.match((await pageOutput(page)).toString('latin1'), /IZBERI ENO/);
        await page.goto(`${own.url}gallery.html`, { waitUntil: 'load' });
        const pictures = await page.$$eval('img', (images) => images.map((i) => i.complete && i.naturalWidth > 0));
        assert.ok(pictures.length >= 16 && pictures.every(Boolean), 'every picture of the gallery');
      } finally {
        await page.close();
        if (!closed) await own.close();
      }
    });

    // A static host that sends no isolating headers: zarn runs in the suspending build,
    // with the same bytes, until the service worker adds the headers from the next load on.
    test('on a host that does not isolate the page', async () => {
      const plain = await serve(SITE, scratch, { isolated: false });
      const keys = '1\r4\rslika.ppm\rizhod.ppm\rn\r';
      const colour = plainImage(37, 23, 3, 1);
      const folder = nativeFolder({ 'slika.ppm': colour });
      const expected = nativeTerminal(NATIVE, keys, folder);
      const page = await newPage(kind);
      try {
        for (const isolated of [false, true]) {
          await page.goto(plain.url, { waitUntil: 'load' });
          await page.waitForFunction(() => window.zarnPage !== undefined);
          assert.equal(await page.evaluate(() => crossOriginIsolated), isolated);
          await page.evaluate(() => window.zarnPage.done());
          await addFiles(page, { 'slika.ppm': colour });
          await typeAndWait(page, keys);
          assert.equal((await pageOutput(page)).toString('latin1'), expected.toString('latin1'));
          assert.deepEqual(await pageFile(page, 'izhod.ppm'), fs.readFileSync(path.join(folder, 'izhod.ppm')));
          await page.evaluate(() => navigator.serviceWorker.ready);
        }
      } finally {
        await page.close();
        await plain.close();
      }
    });
  });
}

// A JPEG made by netpbm from a plain image.
function jpegOf(name, plain) {
  const file = path.join(scratch, name);
  fs.writeFileSync(file, execFileSync('pnmtojpeg', ['-quality=95'], { input: plain, maxBuffer: 256 << 20 }));
  return file;
}

// A picture pasted from the clipboard, under the name browsers give a pasted picture; in
// Firefox, whose made-up paste events carry no files, dropped under that name.
async function paste(page, file, name, type) {
  await page.evaluate(async (f, n, t) => {
    const pasted = new DataTransfer();
    pasted.items.add(new File([await (await fetch(`extra/${f}`)).blob()], n, { type: t }));
    const event = new ClipboardEvent('paste', { clipboardData: pasted, bubbles: true });
    document.dispatchEvent(event.clipboardData?.files.length ? event : new DragEvent('drop', { dataTransfer: pasted, bubbles: true, cancelable: true }));
  }, path.basename(file), name, type);
}

// Where the focus is, whether it shows, and whether the element is wholly in the window.
async function focusState(page) {
  return page.evaluate(() => {
    const e = document.activeElement;
    const r = e.getBoundingClientRect();
    return {
      label: e.getAttribute('aria-label') ?? e.id,
      visible: e.matches(':focus-visible'),
      // Within a pixel: a layout's fractions round either way.
      inView: r.top >= -1 && r.left >= -1 && r.bottom <= innerHeight + 1 && r.right <= innerWidth + 1 && r.height > 0,
    };
  });
}

// Whether the element is wholly in the window.
function inView(page, selector) {
  return page.$eval(selector, (e) => {
    const r = e.getBoundingClientRect();
    return r.top >= -1 && r.bottom <= innerHeight + 1 && r.height > 0;
  });
}

// The next Blob the page hands out (a download), as bytes.
async function nextBlob(page, click) {
  await page.evaluate(() => {
    window.zarnBlobs = [];
    const make = URL.createObjectURL;
    URL.createObjectURL = (blob) => {
      window.zarnBlobs.push(blob);
      return make(blob);
    };
  });
  await click();
  await page.waitForFunction(() => window.zarnBlobs.length > 0);
  const text = await page.evaluate(async () => {
    const bytes = new Uint8Array(await window.zarnBlobs[0].arrayBuffer());
    let binary = '';
    for (let at = 0; at < bytes.length; at += 0x8000) binary += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
    return btoa(binary);
  });
  return Buffer.from(text, 'base64');
}

for (const kind of BROWSERS) {
  describe(`${kind}: nothing replaced, every step seen`, () => {
    test('a picture brought in under a name already taken gets a free one; the first file keeps its bytes', async () => {
      const page = await newPage(kind);
      try {
        await page.goto(server.url, { waitUntil: 'load' });
        await page.waitForFunction(() => window.zarnPage !== undefined);
        await page.evaluate(() => window.zarnPage.done());
        const slika = plainImage(37, 23, 3, 1);
        await addFiles(page, { 'slika.ppm': slika });
        await typeAndWait(page, '1\r4\rslika.ppm\rizhod.ppm\r');
        await page.waitForSelector('#files figure[data-name="izhod.ppm"]');
        const result = await pageFile(page, 'izhod.ppm');
        const png = pngOf('izhod.png', plainImage(30, 20, 3, 21));
        const jpeg = jpegOf('big.jpg', plainImage(30, 20, 3, 22));
        const cases = [
          // The result's own name, as the issue found it replaced by the picture.
          { bring: () => page.$('#picture').then((input) => input.uploadFile(png)), picture: 'izhod.png', names: 'izhod-2.ppm and izhod-2.pgm', taken: 'izhod.ppm' },
          { bring: () => page.$('#picture').then((input) => input.uploadFile(png)), picture: 'izhod.png', names: 'izhod-3.ppm and izhod-3.pgm', taken: 'izhod.ppm' },
          { bring: () => page.$('#picture').then((input) => input.uploadFile(jpeg)), picture: 'big.jpg', names: 'big.ppm and big.pgm' },
          { bring: () => page.$('#picture').then((input) => input.uploadFile(pngOf('big.png', plainImage(30, 20, 3, 23)))), picture: 'big.png', names: 'big-2.ppm and big-2.pgm', taken: 'big.ppm and big.pgm' },
          // Two pastes: the browser names both image.png.
          { bring: () => paste(page, png, 'image.png', 'image/png'), picture: 'image.png', names: 'image.ppm and image.pgm' },
          { bring: () => paste(page, jpeg, 'image.png', 'image/png'), picture: 'image.png', names: 'image-2.ppm and image-2.pgm', taken: 'image.ppm and image.pgm' },
          // zarn's own file, taken as it is, under a free name too.
          { bring: () => page.$('#picture').then((input) => input.uploadFile(nativeFolderFile('slika.ppm', plainImage(8, 4, 3, 24)))), picture: 'slika.ppm', names: 'slika-2.ppm', taken: 'slika.ppm' },
        ];
        for (const { bring, picture, names, taken } of cases) {
          await page.evaluate(() => (document.querySelector('#picture-note').textContent = ''));
          await bring();
          await pictureTaken(page, picture);
          const note = await page.$eval('#picture-note', (e) => e.textContent);
          const were = taken?.includes(' and ') ? 'were' : 'was';
          assert.equal(note, `${picture} is in the folder as ${names}${taken ? ` (${taken} ${were} taken already).` : '.'}`);
          const first = names.split(' and ')[0];
          assert.equal(await page.$$eval(`#inputs li[data-name="${first}"]`, (cards) => cards.length), 1, first);
        }
        assert.deepEqual(await pageFile(page, 'izhod.ppm'), result, 'the result is as zarn wrote it');
        assert.deepEqual(await pageFile(page, 'slika.ppm'), slika, 'the picture zarn read too');
        assert.equal(await page.$$eval('#files figure', (cards) => cards.map((c) => c.dataset.name).join()), 'izhod.ppm');
        // Scripts are given free names too.
        assert.equal(await page.evaluate(() => window.zarnPage.addFile('izhod.ppm', new Uint8Array([1, 2, 3]))), 'izhod-4.ppm');
        assert.deepEqual(await pageFile(page, 'izhod.ppm'), result);
      } finally {
        await page.close();
      }
    });

    for (const viewport of [{ width: 1280, height: 900 }, { width: 390, height: 844 }]) {
      test(`at ${viewport.width} px: a file zarn writes is named and its card brought into view, the focus left in the terminal; a name's key answers`, async () => {
        const page = await newPage(kind);
        try {
          await page.setViewport(viewport);
          await page.goto(server.url, { waitUntil: 'load' });
          await page.waitForFunction(() => window.zarnPage !== undefined);
          await page.evaluate(() => window.zarnPage.done());
          await (await page.$('#picture')).uploadFile(pngOf('foto.png', plainImage(300, 200, 3, 25)));
          await pictureTaken(page, 'foto.png');
          await page.click('#terminal');
          for (const answer of ['1', '4', 'foto.ppm', 'izhod.ppm']) {
            await page.keyboard.type(answer);
            await page.keyboard.press('Enter');
            await page.evaluate(() => window.zarnPage.done());
          }
          await page.waitForSelector('#files figure[data-name="izhod.ppm"] canvas');
          await page.waitForFunction(() => document.querySelector('#status').textContent.startsWith('zarn wrote izhod.ppm'));
          assert.match(await page.$eval('#status', (e) => e.textContent), /^zarn wrote izhod\.ppm \(300 × 200, \d+ colours\): its card is under "3\. Files zarn writes"\. zarn waits for your answer/);
          assert.equal(await inView(page, '#files figure[data-name="izhod.ppm"]'), true, 'the new card is in view');
          assert.equal(await page.evaluate(() => Boolean(document.activeElement.closest('#terminal'))), true, 'the focus is still in the terminal');
          // The next conversion's input name by the picture card's key and Send.
          await typeAndWait(page, 'd\r1\r4\r');
          await page.click('#inputs button[aria-label="Put foto.ppm in the answer field"]');
          assert.equal(await page.$eval('#answer-text', (e) => e.value), 'foto.ppm');
          assert.equal(await inView(page, '#answer-form'), true, 'the answer field is in view');
          await page.click('#answer-form button[type="submit"]');
          await page.evaluate(() => window.zarnPage.done());
          await typeAndWait(page, 'drugi.ppm\r');
          await page.waitForSelector('#files figure[data-name="drugi.ppm"]');
          const folder = nativeFolder({ 'foto.ppm': await pageFile(page, 'foto.ppm') });
          nativeTerminal(NATIVE, '1\r4\rfoto.ppm\rdrugi.ppm\rn\r', folder);
          assert.deepEqual(await pageFile(page, 'drugi.ppm'), fs.readFileSync(path.join(folder, 'drugi.ppm')));
        } finally {
          await page.close();
        }
      });
    }

    test('on a phone: pictures first, the terminal at 12 px with its 80 columns a swipe away, the work on two screens', async () => {
      const page = await newPage(kind);
      try {
        for (const viewport of [{ width: 390, height: 844 }, { width: 360, height: 740 }]) {
          await page.setViewport(viewport);
          await page.goto(server.url, { waitUntil: 'load' });
          await page.waitForFunction(() => window.zarnPage !== undefined);
          await page.evaluate(() => window.zarnPage.done());
          await (await page.$('#picture')).uploadFile(pngOf('foto.png', plainImage(300, 200, 3, 25)));
          await pictureTaken(page, 'foto.png');
          const layout = await page.evaluate(() => {
            const top = (selector) => document.querySelector(selector).getBoundingClientRect().top + scrollY;
            const bottom = (selector) => document.querySelector(selector).getBoundingClientRect().bottom + scrollY;
            const box = document.querySelector('#terminal-box');
            const screen = document.querySelector('#terminal .xterm-screen');
            return {
              order: top('#bring') < top('#console') && bottom('#inputs') <= top('#terminal-box'),
              font: parseFloat(getComputedStyle(document.querySelector('#terminal .xterm-rows') ?? screen).fontSize),
              columns: document.querySelector('#terminal .xterm-rows > div')?.textContent.length,
              swipe: box.scrollWidth > box.clientWidth && box.scrollWidth >= screen.getBoundingClientRect().width,
              screens: bottom('#answer-form') / innerHeight,
              page: document.documentElement.scrollWidth <= innerWidth,
            };
          });
          assert.equal(layout.order, true, `${viewport.width}: pictures come before the terminal`);
          assert.ok(layout.font >= 12, `${viewport.width}: ${layout.font} px`);
          assert.equal(layout.swipe, true, `${viewport.width}: the terminal's box scrolls to its last column`);
          assert.ok(layout.screens <= 2, `${viewport.width}: the answer field ends ${layout.screens.toFixed(2)} screens down`);
          assert.equal(layout.page, true, `${viewport.width}: no sideways scrolling of the page`);
        }
      } finally {
        await page.close();
      }
    });

    test('the focus stays in sight through Remove, Compare palettes and the full view, which works by keyboard', async () => {
      const page = await newPage(kind);
      try {
        await page.setViewport({ width: 390, height: 844 });
        await page.goto(server.url, { waitUntil: 'load' });
        await page.waitForFunction(() => window.zarnPage !== undefined);
        await page.evaluate(() => window.zarnPage.done());
        await (await page.$('#picture')).uploadFile(pngOf('prva.png', plainImage(120, 80, 3, 26)));
        await pictureTaken(page, 'prva.png');
        await (await page.$('#picture')).uploadFile(pngOf('druga.png', plainImage(120, 80, 3, 27)));
        await pictureTaken(page, 'druga.png');
        await typeAndWait(page, '1\r4\rprva.ppm\ra.ppm\rd\r1\r3\rprva.ppm\rb.ppm\rd\r');
        await page.waitForFunction(() => document.querySelectorAll('#files figure canvas').length === 2);
        const press = async (selector, key = 'Enter') => {
          await page.focus(selector);
          await page.keyboard.press(key);
        };
        // Remove: the same key of the card that takes the place, else the list's heading.
        await press('#files button[aria-label="Remove b.ppm from zarn\'s folder"]');
        assert.deepEqual(await focusState(page), { label: 'Remove a.ppm from zarn\'s folder', visible: true, inView: true });
        await press('#files button[aria-label="Remove a.ppm from zarn\'s folder"]');
        assert.deepEqual(await focusState(page), { label: 'files-heading', visible: true, inView: true });
        // Compare palettes: the results' heading, in sight.
        await press('#inputs button[aria-label="Compare palettes on druga.ppm"]');
        assert.deepEqual(await focusState(page), { label: 'palettes-heading', visible: true, inView: true });
        await page.waitForFunction(() => document.querySelectorAll('#compare figure canvas').length === 7, { timeout: 300000 });
        // The full view by keyboard: the picture's pane is reached by Tab and zooms by +,
        // the slider moves a tenth by PageUp and PageDown.
        await press('#compare figure[data-name="palette4.ppm"] button.preview');
        await page.waitForSelector('#viewer[open] #viewer-stage canvas.after');
        const scale = () => page.$eval('#viewer-scale', (e) => parseInt(e.textContent, 10));
        const fit = await scale();
        let reached = false;
        for (let i = 0; i < 10 && !reached; ++i) {
          await page.keyboard.press('Tab');
          reached = await page.evaluate(() => document.activeElement.id === 'viewer-pane');
        }
        assert.equal(reached, true, 'the picture\'s pane is reached by Tab');
        await page.keyboard.press('+');
        assert.ok((await scale()) > fit, 'zoomed in by +');
        await page.keyboard.press('-');
        await page.keyboard.press('+');
        await page.keyboard.press('0');
        assert.equal(await scale(), fit, 'fitted again by 0');
        await page.focus('#viewer-slider');
        const slider = [];
        for (const key of ['PageUp', 'PageUp', 'PageDown', 'ArrowRight']) {
          await page.keyboard.press(key);
          slider.push(await page.$eval('#viewer-slider', (e) => Number(e.value)));
        }
        assert.deepEqual(slider, [10, 20, 10, 11]);
        assert.deepEqual(await accessibilityFaults(page), [], 'the full view on a phone');
        await page.keyboard.press('Escape');
        assert.deepEqual(await focusState(page), { label: 'Open 27 colours large', visible: true, inView: true });
        assert.deepEqual(await accessibilityFaults(page), [], 'the page on a phone');
        // The compared picture removed: its palettes go, and with no picture left Compare
        // palettes has nothing to compare.
        await press('#inputs button[aria-label="Remove druga.ppm from zarn\'s folder"]');
        assert.deepEqual(await focusState(page), { label: 'Remove prva.ppm from zarn\'s folder', visible: true, inView: true });
        assert.equal(await page.$$eval('#compare figure', (cards) => cards.length), 0);
        assert.equal(await page.$eval('#compare-button', (e) => e.disabled), false, 'prva.png is still there');
        await press('#inputs button[aria-label="Remove prva.ppm from zarn\'s folder"]');
        assert.deepEqual(await focusState(page), { label: 'pictures-heading', visible: true, inView: true });
        assert.equal(await page.$eval('#compare-button', (e) => e.disabled), true);
      } finally {
        await page.close();
      }
    });

    // A picture turned by its camera: every orientation a JPEG can say, against libvips's
    // reading of the same file, turned.
    test('a JPEG comes in upright, whatever its camera said', async () => {
      const page = await newPage(kind);
      try {
        await page.goto(server.url, { waitUntil: 'load' });
        await page.waitForFunction(() => window.zarnPage !== undefined);
        await page.evaluate(() => window.zarnPage.done());
        // Four blocks of colour, so that every turn and mirror shows.
        const rows = [];
        for (let y = 0; y < 24; ++y) {
          for (let x = 0; x < 40; ++x) rows.push(...(y < 12 ? (x < 20 ? [250, 0, 0] : [0, 250, 0]) : x < 20 ? [0, 0, 250] : [250, 250, 250]));
        }
        const plain = Buffer.from(`P3\n# blocks\n40 24\n255\n${rows.join(' ')}\n`, 'latin1');
        const jpeg = fs.readFileSync(jpegOf('blocks.jpg', plain));
        for (let orientation = 1; orientation <= 8; ++orientation) {
          // An Exif segment with the orientation alone, after the start of the picture.
          const tiff = Buffer.from([0x4d, 0x4d, 0, 0x2a, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, orientation, 0, 0, 0, 0, 0, 0]);
          const body = Buffer.concat([Buffer.from('Exif\0\0', 'latin1'), tiff]);
          const segment = Buffer.concat([Buffer.from([0xff, 0xe1, (body.length + 2) >> 8, (body.length + 2) & 0xff]), body]);
          const name = `turned${orientation}.jpg`;
          const file = path.join(scratch, name);
          fs.writeFileSync(file, Buffer.concat([jpeg.subarray(0, 2), segment, jpeg.subarray(2)]));
          const upright = path.join(scratch, `upright${orientation}.ppm`);
          execFileSync('vips', ['autorot', file, `${upright}[ascii]`]);
          await (await page.$('#picture')).uploadFile(file);
          await pictureTaken(page, name);
          const got = plainSamples(await pageFile(page, `turned${orientation}.ppm`));
          const want = plainSamples(fs.readFileSync(upright));
          assert.deepEqual([got.width, got.height], [want.width, want.height], `orientation ${orientation}`);
          // The middle of each block, within what two JPEG decoders may differ by.
          for (const [fx, fy] of [[0.25, 0.25], [0.75, 0.25], [0.25, 0.75], [0.75, 0.75]]) {
            const at = (Math.floor(fy * want.height) * want.width + Math.floor(fx * want.width)) * 3;
            for (let c = 0; c < 3; ++c) assert.ok(Math.abs(got.samples[at + c] - want.samples[at + c]) < 24, `orientation ${orientation} at ${fx}, ${fy}`);
          }
        }
      } finally {
        await page.close();
      }
    });

    // Not a speed figure (the benchmark takes that): a page that decodes a camera's JPEG
    // on its main thread freezes for seconds, far beyond any delay of a busy machine.
    test('the page does not freeze while an 8000 × 6000 JPEG comes in', async () => {
      const jpeg = path.join(scratch, 'camera.jpg');
      if (!fs.existsSync(jpeg)) {
        const small = path.join(scratch, 'camera-small.ppm');
        fs.writeFileSync(small, plainImage(400, 300, 3, 28));
        execFileSync('vips', ['resize', small, `${jpeg}[Q=90]`, '20']);
      }
      const page = await newPage(kind);
      try {
        await page.goto(server.url, { waitUntil: 'load' });
        await page.waitForFunction(() => window.zarnPage !== undefined);
        await page.evaluate(() => window.zarnPage.done());
        await page.evaluate(() => {
          window.zarnHeld = 0;
          let last = performance.now();
          setInterval(() => {
            const now = performance.now();
            window.zarnHeld = Math.max(window.zarnHeld, now - last);
            last = now;
          }, 10);
        });
        await (await page.$('#picture')).uploadFile(jpeg);
        await pictureTaken(page, 'camera.jpg');
        const held = await page.evaluate(() => window.zarnHeld);
        assert.ok(held < 1000, `the page was held for ${Math.round(held)} ms`);
        assert.match(await page.$eval('#inputs li[data-name="camera.ppm"] p', (e) => e.textContent), /scaled down from 8000 × 6000/);
      } finally {
        await page.close();
      }
    });

    test('at the picture\'s own size: every palette by zarn\'s library, the PNG at that size as zarn-convert --full-size makes it', async () => {
      // Odd on both sides: a band of rows ends on pixels beyond a multiple of four, and a
      // row of a PNG of 1, 2 or 4 bits a pixel on part of a byte.
      const [W, H] = [1501, 1001];
      const page = await newPage(kind);
      try {
        await page.goto(server.url, { waitUntil: 'load' });
        await page.waitForFunction(() => window.zarnPage !== undefined);
        await page.evaluate(() => window.zarnPage.done());
        const png = pngOf('siroka.png', plainImage(W, H, 3, 29));
        await (await page.$('#picture')).uploadFile(png);
        await pictureTaken(page, 'siroka.png');
        await page.click('#size-own');
        await page.click('#inputs button[aria-label="Compare palettes on siroka.ppm"]');
        await page.waitForFunction(() => document.querySelectorAll('#compare figure canvas').length === 7, { timeout: 300000 });
        await page.waitForFunction(() => !document.querySelector('#compare-button').disabled);
        // As RGB samples of 0 to 255, whatever the PNG's kind (a grey one of one bit too).
        const pixels = (file) => rawSamples(execFileSync('bash', ['-c', 'pngtopam "$0" | ppmtoppm | pamdepth 255', file], { maxBuffer: 256 << 20 }));
        const palettes = [[0, '2'], [1, '5-grainy'], [2, '5-smooth'], [3, '8'], [4, '27'], [5, '64'], [6, 'bw']];
        for (const [index, palette] of palettes) {
          const card = `#compare figure[data-name="palette${index}-own-size.png"]`;
          const bytes = await nextBlob(page, () => page.click(`${card} button[aria-label="Download palette${index}-own-size.png"]`));
          const got = path.join(scratch, `own-${kind}-${palette}.png`);
          fs.writeFileSync(got, bytes);
          const want = path.join(scratch, `convert-${kind}-${palette}.png`);
          const mine = pixels(got);
          assert.deepEqual([mine.width, mine.height], [W, H], palette);
          if (palette === 'bw') {
            // Black and white from the page's own grey of the picture (the grey file it
            // makes at zarn's limit, by the television weights), not zarn-convert's.
            assert.deepEqual([...new Set(mine.samples)].sort((a, b) => a - b), [0, 255]);
          } else {
            execFileSync(CONVERT, ['--full-size', '-p', palette, png, want]);
            assert.ok(sha256(Buffer.from(mine.samples)) === sha256(Buffer.from(pixels(want).samples)), `palette ${palette}: the same pixels as zarn-convert`);
          }
          const step = mine.samples.length / (W * H);
          const colours = new Set();
          for (let i = 0; i < mine.samples.length; i += step) colours.add(step === 3 ? (mine.samples[i] << 16) | (mine.samples[i + 1] << 8) | mine.samples[i + 2] : mine.samples[i]);
          assert.match(await page.$eval(`${card} figcaption`, (e) => e.textContent), new RegExp(`${W} × ${H} \\(its own size\\), ${colours.size} colours`));
          // The card's preview is the result reduced: each quarter of it the tone of that
          // quarter of the result.
          const channels = mine.samples.length / (W * H);
          const preview = await page.$eval(`${card} button.preview canvas`, (shown) => {
            const canvas = document.createElement('canvas');
            canvas.width = shown.width;
            canvas.height = shown.height;
            const context = canvas.getContext('2d');
            context.drawImage(shown, 0, 0);
            return { width: canvas.width, height: canvas.height, rgba: Array.from(context.getImageData(0, 0, canvas.width, canvas.height).data) };
          });
          const quarters = (width, height, value) => {
            const sums = [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0];
            const counts = [0, 0, 0, 0];
            for (let y = 0; y < height; ++y) {
              for (let x = 0; x < width; ++x) {
                const q = (y < height / 2 ? 0 : 2) + (x < width / 2 ? 0 : 1);
                ++counts[q];
                for (let c = 0; c < 3; ++c) sums[q * 3 + c] += value(x, y, c);
              }
            }
            return sums.map((sum, i) => sum / counts[Math.floor(i / 3)]);
          };
          const resultTones = quarters(W, H, (x, y, c) => mine.samples[(y * W + x) * channels + (channels === 3 ? c : 0)]);
          const previewTones = quarters(preview.width, preview.height, (x, y, c) => preview.rgba[(y * preview.width + x) * 4 + c]);
          resultTones.forEach((tone, i) => assert.ok(Math.abs(tone - previewTones[i]) < 12, `palette ${palette}: the preview's tones ${previewTones.map(Math.round)} against ${resultTones.map(Math.round)}`));
        }
        // The full view shows it at its size, against the picture: fitted, reduced smoothly
        // to the size shown rather than left to the browser's scaling (which makes a
        // dither's moire), and at 100 % as it is.
        await page.click('#compare figure[data-name="palette4-own-size.png"] button.preview');
        await page.waitForSelector('#viewer[open] #viewer-stage canvas.after');
        assert.match(await page.$eval('#viewer-stage canvas.after', (e) => e.getAttribute('aria-label')), new RegExp(`${W} × ${H} pixels`));
        assert.equal(await page.$eval('#viewer-compare', (e) => e.hidden), false);
        const shown = () => page.$$eval('#viewer-stage canvas', (all) => all.map((c) => [c.width, Math.round(c.getBoundingClientRect().width * devicePixelRatio)]));
        await page.waitForFunction(() => [...document.querySelectorAll('#viewer-stage canvas')].every((c) => c.width < 1501));
        for (const [drawn, onScreen] of await shown()) assert.ok(Math.abs(drawn - onScreen) <= 1, `fitted: ${drawn} pixels drawn for ${onScreen} shown`);
        await page.click('#viewer [data-zoom="100"]');
        assert.deepEqual((await shown()).map(([drawn]) => drawn), [W, W]);
        // The picture under the slider is the picture itself.
        const source = pixels(png);
        for (const [x, y] of [[10, 10], [700, 400], [1490, 990], [W - 1, H - 1]]) {
          const drawn = await page.$eval('#viewer-stage canvas.before', (c, px, py) => Array.from(c.getContext('2d').getImageData(px, py, 1, 1).data.slice(0, 3)), x, y);
          const at = (y * W + x) * 3;
          drawn.forEach((value, c) => assert.ok(Math.abs(value - source.samples[at + c]) <= 2, `the picture at ${x}, ${y}: ${drawn} against ${source.samples.slice(at, at + 3)}`));
        }
        // The wheel zooms around the pointer; in Chromium, two fingers pinch.
        const scale = () => page.$eval('#viewer-scale', (e) => parseInt(e.textContent, 10));
        const pane = await page.$eval('#viewer-pane', (e) => {
          const r = e.getBoundingClientRect();
          return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
        });
        await page.mouse.move(pane.x, pane.y);
        await page.mouse.wheel({ deltaY: -200 });
        await page.waitForFunction(() => parseInt(document.querySelector('#viewer-scale').textContent, 10) > 100);
        if (kind === 'chromium') {
          await page.click('#viewer [data-zoom="100"]');
          const cdp = await page.createCDPSession();
          const touch = (type, spread) =>
            cdp.send('Input.dispatchTouchEvent', {
              type,
              touchPoints: type === 'touchEnd' ? [] : [{ x: pane.x - spread, y: pane.y, id: 1 }, { x: pane.x + spread, y: pane.y, id: 2 }],
            });
          await touch('touchStart', 50);
          for (const spread of [60, 75, 100]) await touch('touchMove', spread);
          await touch('touchEnd');
          assert.ok(Math.abs((await scale()) - 200) <= 4, `pinched from 100 to twice the fingers' distance: ${await scale()} %`);
        }
        await page.keyboard.press('Escape');
      } finally {
        await page.close();
      }
    });

    test('at the picture\'s own size, a worker out of memory: its palette made by the other; both out: the comparison stops and says so', async () => {
      const [W, H] = [301, 203];
      const page = await newPage(kind);
      try {
        await page.goto(server.url, { waitUntil: 'load' });
        await page.waitForFunction(() => window.zarnPage !== undefined);
        await page.evaluate(() => window.zarnPage.done());
        // Two cores, whatever the machine; the full-size workers that `window.starved`
        // picks by the order they start in answer every palette as a library out of memory
        // does, and the palettes so refused are noted; the workers ended are counted (each
        // holds the picture's samples until it is).
        await page.evaluate(() => {
          Object.defineProperty(navigator, 'hardwareConcurrency', { value: 2 });
          window.refused = [];
          window.given = [];
          window.starved = () => false;
          window.started = 0;
          window.ended = 0;
          window.Worker = class extends Worker {
            constructor(url, options) {
              super(url, options);
              this.fullSize = String(url).includes('full-size-worker');
              this.outOfMemory = this.fullSize && window.starved(window.started++);
            }

            terminate() {
              if (this.fullSize) ++window.ended;
              super.terminate();
            }

            postMessage(message, transfer) {
              if (this.fullSize && message?.type === 'palette') window.given.push(message.index);
              if (this.outOfMemory && message?.type === 'palette') {
                window.refused.push(message.index);
                setTimeout(() => this.dispatchEvent(new MessageEvent('message', { data: { type: 'failed', error: 'memory' } })));
                return;
              }
              super.postMessage(message, transfer);
            }
          };
        });
        const png = pngOf('ozka.png', plainImage(W, H, 3, 31));
        await (await page.$('#picture')).uploadFile(png);
        await pictureTaken(page, 'ozka.png');
        await page.click('#size-own');
        await page.click('#inputs button[aria-label="Compare palettes on ozka.ppm"]');
        await page.waitForFunction(() => document.querySelectorAll('#compare figure canvas').length === 7, { timeout: 120000 });
        await page.waitForFunction(() => !document.querySelector('#compare-button').disabled);
        // With memory enough, each palette is handed out once: neither worker fails unseen,
        // its palettes made by the other.
        assert.deepEqual((await page.evaluate(() => window.given)).sort(), [0, 1, 2, 3, 4, 5, 6]);
        assert.deepEqual(await page.evaluate(() => [window.started, window.ended]), [2, 2], 'both workers ended');
        // The first worker out of memory.
        await page.evaluate(() => {
          window.starved = (n) => n === 0;
          window.started = 0;
          window.ended = 0;
          document.querySelector('#status').textContent = '';
        });
        await page.click('#compare-button');
        await page.waitForFunction(() => document.querySelector('#status').textContent.startsWith('The palettes at'), { timeout: 120000 });
        await page.waitForFunction(() => document.querySelectorAll('#compare figure canvas').length === 7, { timeout: 120000 });
        await page.waitForFunction(() => !document.querySelector('#compare-button').disabled);
        assert.equal(await page.$eval('#status', (e) => e.textContent), `The palettes at the picture's own size, ${W} × ${H}, are side by side below: open one to see it large, or download it as PNG.`);
        // The first worker's palette (64 colours, the first handed out), given back, made by
        // the second as zarn-convert makes it.
        assert.deepEqual(await page.evaluate(() => window.refused), [5]);
        assert.deepEqual(await page.evaluate(() => [window.started, window.ended]), [2, 2], 'both workers ended');
        const bytes = await nextBlob(page, () => page.click('#compare figure[data-name="palette5-own-size.png"] button[aria-label="Download palette5-own-size.png"]'));
        const got = path.join(scratch, `starved-${kind}.png`);
        const want = path.join(scratch, `starved-${kind}-convert.png`);
        fs.writeFileSync(got, bytes);
        execFileSync(CONVERT, ['--full-size', '-p', '64', png, want]);
        const samples = (file) => rawSamples(execFileSync('bash', ['-c', 'pngtopam "$0" | ppmtoppm | pamdepth 255', file])).samples;
        assert.ok(sha256(Buffer.from(samples(got))) === sha256(Buffer.from(samples(want))), 'the same pixels as zarn-convert');
        // Both out of memory: the palette goes to the other, then the comparison ends.
        await page.evaluate(() => {
          window.refused = [];
          window.starved = () => true;
          window.started = 0;
          window.ended = 0;
        });
        await page.click('#compare-button');
        await page.waitForFunction(() => document.querySelector('#status').textContent.includes('no memory left'), { timeout: 120000 });
        await page.waitForFunction(() => !document.querySelector('#compare-button').disabled);
        assert.deepEqual(await page.evaluate(() => window.refused), [5, 5]);
        assert.deepEqual(await page.evaluate(() => [window.started, window.ended]), [2, 2], 'both workers ended');
      } finally {
        await page.close();
      }
    });
  });
}
