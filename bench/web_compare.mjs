#!/usr/bin/env node
// The page's figures on this machine, in Debian's Chromium and Firefox ESR (build the page
// first with scripts/web.sh --build, and the native zarn with the release build):
//   - a conversion at the colour limit (1210 x 908, 27 colours) inside the page, from the
//     Enter after the output name to the next question, against the native zarn's whole
//     run on the same answers, interleaved (target: at most 1.6 times);
//   - the longest task of the page's main thread while an 8000 x 6000 PNG, JPEG and WebP
//     are brought in, a conversion runs, the compare view fills, and fills again at the
//     JPEG's own size (target: at most 100 ms), from a longtask observer where the
//     browser has one and from a 10 ms timer in both;
//   - the tab's memory while the palettes of the 8000 x 6000 JPEG are made at its own
//     size, and once every card is removed;
//   - the tab's memory (the proportional set size of the browser's page processes) after
//     100 conversions at the colour limit (target: under 1 GiB);
//   - what the page transfers at load, gzipped (target: at most 1 MiB), and with the
//     service worker's copy of the page and the gallery;
//   - the first screen after the start of loading (target: within 1 s).
//
//   node bench/web_compare.mjs [--runs 5] [--browsers chromium,firefox] [--conversions 100]
//   node bench/web_compare.mjs --host plain --browsers chromium    (the conversion only, on
//       a host that does not isolate the page: the suspending build)
//   node bench/web_compare.mjs --own-size [--baseline build/web-before] [--runs 5]
//       (the palettes of the 8000 x 6000 JPEG at its own size only: the time from the click
//       to the last result and the tab's memory meanwhile; with a baseline, another build
//       of the page served beside this one and run in turn with it, ABBA, and the ratios
//       of this build's medians to the baseline's: figures of a loaded machine compared)
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { ROOT, launchBrowser, serve } from '../tests/web/harness.mjs';

const option = (name, fallback) => {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? process.argv[at + 1] : fallback;
};
const runs = Number(option('runs', 5));
const kinds = option('browsers', 'chromium,firefox').split(',');
const conversions = Number(option('conversions', 100));
const plainHost = option('host', 'isolated') === 'plain';
const ownSizeOnly = process.argv.includes('--own-size');
const baseline = option('baseline', null);
const site = process.env.ZARN_SITE ?? path.join(ROOT, 'build/web');
const native = path.join(ROOT, 'build/release/zarn');
const imagegen = path.join(ROOT, 'build/release/bench/zarn_imagegen');
const RATIO = 1.6;
const LONGEST_TASK_MS = 100;
const MEMORY_LIMIT = 1 << 30;
const TRANSFER_LIMIT = 1 << 20;
const FIRST_SCREEN_MS = 1000;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const load = () => os.loadavg()[0].toFixed(2);

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'zarn-web-bench-'));
const image = path.join(scratch, 'barvna.ppm');
fs.writeFileSync(image, spawnSync(imagegen, ['1210', '908', 'ppm'], { maxBuffer: 64 << 20 }).stdout);
// A camera-sized photograph-like PNG: the generated picture enlarged by ImageMagick.
const large = path.join(scratch, 'velika.png');
execFileSync('/usr/bin/convert', ['ppm:-', '-resize', '8000x6000!', 'png:' + large], {
  input: spawnSync(imagegen, ['2000', '1500', 'ppm'], { maxBuffer: 64 << 20 }).stdout,
  maxBuffer: 64 << 20,
});
// The same photograph as a camera's JPEG and as a WebP.
execFileSync('vips', ['copy', large, path.join(scratch, 'velika.jpg') + '[Q=90]']);
execFileSync('vips', ['copy', large, path.join(scratch, 'velika.webp') + '[Q=80]']);
const answers = ['1', '4', 'barvna.ppm', 'izhod.ppm', 'ne'];

function nativeRun() {
  fs.rmSync(path.join(scratch, 'izhod.ppm'), { force: true });
  const start = process.hrtime.bigint();
  const result = spawnSync(native, [], { cwd: scratch, input: answers.join('\r\n') + '\r\n', stdio: ['pipe', 'ignore', 'ignore'] });
  if (result.status !== 0) throw new Error('native zarn failed');
  return Number(process.hrtime.bigint() - start) / 1e6;
}

// Watches the main thread: the longest task the browser reports, and the longest gap
// between the callbacks of a 10 ms timer.
function watchMainThread() {
  window.zarnBench = { longest: 0, gap: 0, longtasks: false };
  try {
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) {
        window.zarnBench.longest = Math.max(window.zarnBench.longest, entry.duration);
        if (entry.duration > 50) console.log(`long task ${entry.duration.toFixed(0)} ms: ${document.querySelector('#status')?.textContent}`);
      }
    }).observe({ type: 'longtask', buffered: true });
    window.zarnBench.longtasks = PerformanceObserver.supportedEntryTypes.includes('longtask');
  } catch {}
  let last = performance.now();
  setInterval(() => {
    const now = performance.now();
    window.zarnBench.gap = Math.max(window.zarnBench.gap, now - last - 10);
    last = now;
  }, 10);
}

async function openWatched(browser, url) {
  const page = await browser.newPage();
  page.setDefaultTimeout(300000);
  page.on('dialog', (dialog) => dialog.accept());
  // On a plain host, the service worker would isolate every page after the first.
  if (plainHost) await page.setBypassServiceWorker(true);
  await page.evaluateOnNewDocument(watchMainThread);
  if (process.env.ZARN_BENCH_VERBOSE) page.on('console', (message) => console.log(`  ${message.text()}`));
  await page.goto(url, { waitUntil: 'load' });
  await page.waitForFunction(() => window.zarnPage !== undefined);
  return page;
}

// The proportional set size of the browser's page processes: Chromium's renderers,
// Firefox's content processes.
function tabMemory(browser) {
  const root = browser.process().pid;
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const parent = Number(fs.readFileSync(`/proc/${entry}/stat`, 'latin1').replace(/^.*\) /, '').split(' ')[1]);
      children.set(Number(entry), parent);
    } catch {}
  }
  const descendants = [];
  const walk = (pid) => {
    for (const [child, parent] of children) if (parent === pid) descendants.push(child), walk(child);
  };
  walk(root);
  let total = 0;
  for (const pid of descendants) {
    try {
      const command = fs.readFileSync(`/proc/${pid}/cmdline`, 'latin1');
      if (!/--type=renderer|-contentproc/.test(command) || /extension-process|privilegedabout/.test(command)) continue;
      const pss = /^Pss:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'latin1'));
      if (pss) total += Number(pss[1]) * 1024;
    } catch {}
  }
  return total;
}

// The palettes of the JPEG at its own size on a fresh page of `url`: the milliseconds from
// the click to the last result, and the tab's memory at most meanwhile and before.
async function ownSizeRun(browser, url) {
  const page = await openWatched(browser, url);
  try {
    await page.evaluate(async () => {
      await window.zarnPage.done();
      const file = new File([await (await fetch('extra/velika.jpg')).blob()], 'velika.jpg', { type: 'image/jpeg' });
      const dropped = new DataTransfer();
      dropped.items.add(file);
      document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: dropped, bubbles: true, cancelable: true }));
      while (!document.querySelector('#picture-note').textContent.startsWith('velika.jpg is in')) {
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
    });
    await new Promise((resolve) => setTimeout(resolve, 1000));
    const before = tabMemory(browser);
    let peak = before;
    const start = Date.now();
    await page.click('#size-own');
    await page.click('#compare-button');
    while (!(await page.evaluate(() => document.querySelectorAll('#compare figure canvas').length === 7 && !document.querySelector('#compare-button').disabled))) {
      peak = Math.max(peak, tabMemory(browser));
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
    const ms = Date.now() - start;
    const status = await page.$eval('#status', (e) => e.textContent);
    if (!status.startsWith('The palettes at the picture')) throw new Error(`the comparison ended: ${status}`);
    return { ms, before, peak };
  } finally {
    await page.close();
  }
}

if (ownSizeOnly) {
  const sites = baseline ? { baseline: path.resolve(baseline), this: site } : { this: site };
  const servers = {};
  for (const [name, folder] of Object.entries(sites)) servers[name] = await serve(folder, scratch);
  const names = Object.keys(sites);
  const mebibytes = (bytes) => `${(bytes / (1 << 20)).toFixed(0)} MiB`;
  for (const kind of kinds) {
    const browser = await launchBrowser(kind);
    const taken = Object.fromEntries(names.map((name) => [name, []]));
    const loads = [];
    for (let run = 0; run < runs; ++run) {
      // ABBA: neither build always runs first, on a machine whose load drifts.
      for (const name of run % 2 ? [...names].reverse() : names) {
        loads.push(load());
        const figure = await ownSizeRun(browser, servers[name].url);
        taken[name].push(figure);
        console.log(`  ${kind} ${name}: ${figure.ms} ms, tab ${mebibytes(figure.peak)} at most (${mebibytes(figure.before)} before), load ${loads.at(-1)}`);
      }
    }
    await browser.close();
    const medians = Object.fromEntries(
      names.map((name) => [name, {
        ms: median(taken[name].map((f) => f.ms)),
        rise: median(taken[name].map((f) => f.peak - f.before)),
      }]),
    );
    console.log(`${kind}: the seven palettes of an 8000 x 6000 JPEG at its own size, medians of ${runs} (load ${loads.join(' ')}):`);
    for (const name of names) console.log(`  ${name}: ${(medians[name].ms / 1000).toFixed(1)} s, the tab ${mebibytes(medians[name].rise)} above its memory before`);
    if (baseline) {
      console.log(`  this build / baseline: time ${(medians.this.ms / medians.baseline.ms).toFixed(2)}, memory ${(medians.this.rise / medians.baseline.rise).toFixed(2)}`);
    }
  }
  for (const server of Object.values(servers)) await server.close();
  fs.rmSync(scratch, { recursive: true, force: true });
  process.exit(0);
}

const server = await serve(site, scratch, { isolated: !plainHost });
const figures = {};
for (const kind of kinds) {
  const browser = await launchBrowser(kind);
  const pageTimes = [];
  const nativeTimes = [];
  const firstScreens = [];
  const loads = [];
  for (let run = 0; run < runs; ++run) {
    nativeTimes.push(nativeRun());
    loads.push(load());
    const page = await openWatched(browser, server.url);
    const result = await page.evaluate(async (keys) => {
      await window.zarnPage.done();
      const firstScreen = performance.getEntriesByName('zarn-first-screen')[0].startTime;
      window.zarnPage.addFile('barvna.ppm', new Uint8Array(await (await fetch('extra/barvna.ppm')).arrayBuffer()));
      // A person takes longer than the page's warm-up to type the answers.
      await window.zarnPage.warm();
      window.zarnPage.type(keys.slice(0, 3).map((k) => k + '\r').join(''));
      await window.zarnPage.done();
      const start = performance.now();
      window.zarnPage.type(keys[3] + '\r');
      await window.zarnPage.done();
      return { firstScreen, conversion: performance.now() - start };
    }, answers);
    pageTimes.push(result.conversion);
    firstScreens.push(result.firstScreen);
    await page.close();
  }
  if (plainHost) {
    await browser.close();
    figures[kind] = { page: median(pageTimes), native: median(nativeTimes), loads };
    continue;
  }

  // The main thread through a large picture, a conversion and the compare view.
  const page = await openWatched(browser, server.url);
  // Measured from here: the page has loaded, and zarn waits for its first answer.
  await page.evaluate(async () => {
    await window.zarnPage.done();
    await window.zarnPage.warm();
    Object.assign(window.zarnBench, { longest: 0, gap: 0 });
  });
  // The longest hold of each step, and since the page loaded.
  const phase = () =>
    page.evaluate(() => {
      const held = { longest: window.zarnBench.longest, gap: window.zarnBench.gap };
      window.zarnBench.overall = Math.max(window.zarnBench.overall ?? 0, window.zarnBench.longest);
      window.zarnBench.overallGap = Math.max(window.zarnBench.overallGap ?? 0, window.zarnBench.gap);
      Object.assign(window.zarnBench, { longest: 0, gap: 0 });
      return held;
    });
  const phases = {};
  // Dropped on the page as a person drops a file (a browser driver's own upload would be
  // measured with it).
  const importMs = {};
  for (const [name, type] of [['velika.png', 'image/png'], ['velika.jpg', 'image/jpeg'], ['velika.webp', 'image/webp']]) {
    importMs[name] = await page.evaluate(async (n, t) => {
      const file = new File([await (await fetch(`extra/${n}`)).blob()], n, { type: t });
      Object.assign(window.zarnBench, { longest: 0, gap: 0 });
      const start = performance.now();
      const dropped = new DataTransfer();
      dropped.items.add(file);
      document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: dropped, bubbles: true, cancelable: true }));
      while (!document.querySelector('#picture-note').textContent.startsWith(`${n} is in`)) {
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
      return Math.round(performance.now() - start);
    }, name, type);
    phases[name.replace('velika.', '')] = await phase();
  }
  await page.evaluate(async () => {
    window.zarnPage.type('1\r4\rvelika.ppm\rvelika27.ppm\rd\r');
    await window.zarnPage.done();
  });
  await page.waitForSelector('#files figure[data-name="velika27.ppm"]');
  phases.conversion = await phase();
  const compareStart = Date.now();
  await page.click('#compare-button');
  await page.waitForFunction(() => document.querySelectorAll('#compare figure canvas').length === 7);
  const compareMs = Date.now() - compareStart;
  phases.compare = await phase();
  // The last picture in (the WebP, as the JPEG and the PNG: one photograph) at its own size.
  const ownStart = Date.now();
  const beforeOwn = tabMemory(browser);
  await page.click('#size-own');
  await page.click('#compare-button');
  let ownPeak = 0;
  while (!(await page.evaluate(() => document.querySelectorAll('#compare figure canvas').length === 7 && !document.querySelector('#compare-button').disabled))) {
    ownPeak = Math.max(ownPeak, tabMemory(browser));
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  const ownMs = Date.now() - ownStart;
  phases['own size'] = await phase();
  // Every card removed: what the tab keeps.
  const beforeRemoval = tabMemory(browser);
  await page.evaluate(() => {
    for (const key of document.querySelectorAll('#files button.remove, #inputs button.remove')) key.click();
  });
  await new Promise((resolve) => setTimeout(resolve, 3000));
  const afterRemoval = tabMemory(browser);
  const mainThread = await page.evaluate(() => ({
    longtasks: window.zarnBench.longtasks,
    longest: window.zarnBench.overall,
    gap: window.zarnBench.overallGap,
  }));
  mainThread.phases = Object.entries(phases)
    .map(([name, held]) => `${name} ${held.longest.toFixed(0)}/${held.gap.toFixed(0)}`)
    .join(', ');
  await page.close();

  // The tab's memory over many conversions at the limit.
  const memoryPage = await openWatched(browser, server.url);
  await memoryPage.evaluate(async () => {
    await window.zarnPage.done();
    window.zarnPage.addFile('barvna.ppm', new Uint8Array(await (await fetch('extra/barvna.ppm')).arrayBuffer()));
  });
  const before = tabMemory(browser);
  let peak = 0;
  for (let i = 0; i < conversions; ++i) {
    await memoryPage.evaluate(async (n) => {
      window.zarnPage.type(`1\r4\rbarvna.ppm\rizhod${n}.ppm\rd\r`);
      await window.zarnPage.done();
    }, i);
    if (i % 10 === 9) peak = Math.max(peak, tabMemory(browser));
  }
  await memoryPage.waitForFunction((n) => document.querySelectorAll('#files figure').length === n, {}, conversions);
  peak = Math.max(peak, tabMemory(browser));
  await memoryPage.close();
  await browser.close();

  figures[kind] = {
    page: median(pageTimes),
    native: median(nativeTimes),
    firstScreen: median(firstScreens),
    loads,
    mainThread,
    importMs,
    compareMs,
    ownMs,
    beforeOwn,
    ownPeak,
    beforeRemoval,
    afterRemoval,
    before,
    peak,
  };
}
await server.close();
fs.rmSync(scratch, { recursive: true, force: true });

// What a first visit transfers: the page, then the service worker's copy of the rest.
const atLoad = ['index.html', 'app.js', 'app.css', 'zarn-worker.js', 'picture-worker.js', 'zarn.wasm', 'icon.svg', 'sw.js'];
const gzipped = (file) => zlib.gzipSync(fs.readFileSync(path.join(site, file)), { level: 9 }).length;
const transfer = atLoad.reduce((sum, file) => sum + gzipped(file), 0);
const all = fs.readdirSync(site, { recursive: true }).filter((file) => fs.statSync(path.join(site, file)).isFile());
const withCopy = all.reduce((sum, file) => sum + gzipped(file), 0);

const missed = [];
for (const [kind, f] of Object.entries(figures)) {
  const ratio = f.page / f.native;
  if (plainHost) {
    console.log(`${kind}, a host that does not isolate the page: page ${f.page.toFixed(0)} ms, native ${f.native.toFixed(0)} ms, ratio ${ratio.toFixed(2)} (medians of ${runs}, load ${f.loads.join(' ')})`);
    continue;
  }
  const longest = f.mainThread.longtasks ? `longest task ${f.mainThread.longest.toFixed(0)} ms, ` : '';
  console.log(`${kind}:`);
  console.log(`  colour limit, 27 colours: page ${f.page.toFixed(0)} ms, native ${f.native.toFixed(0)} ms, ratio ${ratio.toFixed(2)} (medians of ${runs}, load ${f.loads.join(' ')})`);
  const imports = Object.entries(f.importMs).map(([name, ms]) => `${name.replace('velika.', '')} ${ms} ms`).join(', ');
  console.log(`  main thread through an 8000 x 6000 picture (${imports}), a conversion, the compare view (${f.compareMs} ms) and at the own size (${f.ownMs} ms): ${longest}longest timer gap ${f.mainThread.gap.toFixed(0)} ms (longest task/gap: ${f.mainThread.phases})`);
  const mebibytes = (bytes) => `${(bytes / (1 << 20)).toFixed(0)} MiB`;
  console.log(`  tab while the 8000 x 6000 palettes are made at their own size: ${mebibytes(f.ownPeak)} at most (${mebibytes(f.beforeOwn)} before); every card removed: ${mebibytes(f.afterRemoval)} (${mebibytes(f.beforeRemoval)} before)`);
  console.log(`  tab after ${conversions} conversions at the colour limit: ${(f.peak / (1 << 20)).toFixed(0)} MiB at most (${(f.before / (1 << 20)).toFixed(0)} MiB before them)`);
  console.log(`  first screen after the start of loading: ${f.firstScreen.toFixed(0)} ms`);
  if (ratio > RATIO) missed.push(`${kind}: conversion ratio ${ratio.toFixed(2)} > ${RATIO}`);
  const worst = f.mainThread.longtasks ? f.mainThread.longest : f.mainThread.gap;
  if (worst > LONGEST_TASK_MS) missed.push(`${kind}: main thread held ${worst.toFixed(0)} ms > ${LONGEST_TASK_MS}`);
  if (f.peak > MEMORY_LIMIT) missed.push(`${kind}: tab ${(f.peak / (1 << 20)).toFixed(0)} MiB > 1 GiB`);
  if (f.firstScreen > FIRST_SCREEN_MS) missed.push(`${kind}: first screen ${f.firstScreen.toFixed(0)} ms > ${FIRST_SCREEN_MS}`);
}
console.log(`transfer at load (${atLoad.join(', ')}), gzipped: ${(transfer / 1024).toFixed(0)} KiB; with the service worker's copy of the page and the gallery: ${(withCopy / 1024).toFixed(0)} KiB`);
if (transfer > TRANSFER_LIMIT) missed.push(`transfer ${transfer} bytes > ${TRANSFER_LIMIT}`);
console.log(missed.length ? `\ntargets missed:\n  ${missed.join('\n  ')}` : '\nall targets met');
process.exitCode = missed.length ? 1 : 0;
