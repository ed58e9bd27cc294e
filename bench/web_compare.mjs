#!/usr/bin/env node
// The page's figures on this machine, in Debian's Chromium (build the page first with
// scripts/web.sh --build, and the native zarn with the release build):
//   - a conversion at the colour limit (1210 x 908, 27 colours) inside the page, from the
//     Enter after the output name to the next question, against the native zarn's whole
//     run on the same answers (target: at most 2.5 times);
//   - what the page transfers at load, gzipped (target: at most 1 MB);
//   - the first screen after the start of loading (target: within 1 s).
//
//   node bench/web_compare.mjs [--runs 5]
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { ROOT, launchBrowser, serve } from '../tests/web/harness.mjs';

const runs = Number(process.argv[process.argv.indexOf('--runs') + 1]) || 5;
const site = process.env.ZARN_SITE ?? path.join(ROOT, 'build/web');
const native = path.join(ROOT, 'build/release/zarn');
const imagegen = path.join(ROOT, 'build/release/bench/zarn_imagegen');
const RATIO = 2.5;
const TRANSFER_LIMIT = 1 << 20;
const FIRST_SCREEN_MS = 1000;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const fastest = (values) => Math.min(...values);

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'zarn-web-bench-'));
const image = path.join(scratch, 'barvna.ppm');
fs.writeFileSync(image, spawnSync(imagegen, ['1210', '908', 'ppm'], { maxBuffer: 64 << 20 }).stdout);
const answers = ['1', '4', 'barvna.ppm', 'izhod.ppm', 'ne'];

// The native program: wall time of the whole run, answers piped.
const nativeTimes = [];
for (let run = 0; run < runs; ++run) {
  fs.rmSync(path.join(scratch, 'izhod.ppm'), { force: true });
  const start = process.hrtime.bigint();
  const result = spawnSync(native, [], { cwd: scratch, input: answers.join('\r\n') + '\r\n', stdio: ['pipe', 'ignore', 'ignore'] });
  nativeTimes.push(Number(process.hrtime.bigint() - start) / 1e6);
  if (result.status !== 0) throw new Error('native zarn failed');
}

const server = await serve(site, scratch);
const browser = await launchBrowser();
const pageTimes = [];
const firstScreens = [];
for (let run = 0; run < runs; ++run) {
  const page = await browser.newPage();
  page.setDefaultTimeout(120000);
  await page.goto(server.url, { waitUntil: 'load' });
  await page.waitForFunction(() => window.zarnPage !== undefined);
  const figures = await page.evaluate(async (keys) => {
    await window.zarnPage.done();
    const firstScreen = performance.getEntriesByName('zarn-first-screen')[0].startTime;
    window.zarnPage.addFile('barvna.ppm', new Uint8Array(await (await fetch('extra/barvna.ppm')).arrayBuffer()));
    window.zarnPage.type(keys.slice(0, 3).map((k) => k + '\r').join(''));
    await window.zarnPage.done();
    const start = performance.now();
    window.zarnPage.type(keys[3] + '\r');
    await window.zarnPage.done();
    return { firstScreen, conversion: performance.now() - start, worked: window.zarnPage.worked() };
  }, answers);
  pageTimes.push(figures.conversion);
  console.log(figures);
  firstScreens.push(figures.firstScreen);
  await page.close();
}
await browser.close();
await server.close();
fs.rmSync(scratch, { recursive: true, force: true });

const loaded = ['index.html', 'app.js', 'app.css', 'zarn.wasm'];
let transfer = 0;
for (const file of loaded) transfer += zlib.gzipSync(fs.readFileSync(path.join(site, file)), { level: 9 }).length;

const nativeMs = median(nativeTimes);
const pageMs = median(pageTimes);
const firstMs = median(firstScreens);
console.log(`colour limit, 27 colours: page ${pageMs.toFixed(0)} ms, native ${nativeMs.toFixed(0)} ms, ratio ${(pageMs / nativeMs).toFixed(2)} (median of ${runs}; fastest: page ${fastest(pageTimes).toFixed(0)} ms, native ${fastest(nativeTimes).toFixed(0)} ms, ratio ${(fastest(pageTimes) / fastest(nativeTimes)).toFixed(2)})`);
console.log(`transfer at load (${loaded.join(', ')}), gzipped: ${(transfer / 1024).toFixed(0)} KiB`);
console.log(`first screen after the start of loading: ${firstMs.toFixed(0)} ms`);

const missed = [];
if (pageMs > RATIO * nativeMs) missed.push(`conversion ratio ${(pageMs / nativeMs).toFixed(2)} > ${RATIO}`);
if (transfer > TRANSFER_LIMIT) missed.push(`transfer ${transfer} bytes > ${TRANSFER_LIMIT}`);
if (firstMs > FIRST_SCREEN_MS) missed.push(`first screen ${firstMs.toFixed(0)} ms > ${FIRST_SCREEN_MS}`);
console.log(missed.length ? `\ntargets missed:\n  ${missed.join('\n  ')}` : '\nall targets met');
process.exitCode = missed.length ? 1 : 0;
