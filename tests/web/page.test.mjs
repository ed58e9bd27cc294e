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
          assert.match(await page.$eval('#inputs li p', (e) => e.textContent), new RegExp(plain.replace('.', '\\.')));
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

  async function downloaded(name) {
    const file = path.join(downloads, name);
    for (let i = 0; i < 600 && !fs.existsSync(file); ++i) await new Promise((r) => setTimeout(r, 100));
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
      // Tab to the terminal: the skip link first, then the terminal.
      const focused = () => page.evaluate(() => document.activeElement.closest('#terminal') ? 'terminal' : document.activeElement.getAttribute('aria-label') ?? document.activeElement.textContent);
      await page.keyboard.press('Tab');
      assert.equal(await focused(), 'Skip the terminal');
      await page.keyboard.press('Tab');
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
