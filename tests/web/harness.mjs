// What the browser tests and the benchmark share: a static server over build/web that
// records every request, Debian's Chromium and Firefox ESR driven headless, and the
// native zarn on a pseudo-terminal.
import { createRequire } from 'node:module';
import { spawnSync } from 'node:child_process';
import http from 'node:http';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const require = createRequire(path.join(ROOT, 'web/package.json'));
const puppeteer = require('puppeteer-core');

const TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.wasm': 'application/wasm',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.webmanifest': 'application/manifest+json',
};

// What scripts/web.sh's server sends with every file: the page is cross-origin isolated.
const ISOLATED = {
  'cross-origin-opener-policy': 'same-origin',
  'cross-origin-embedder-policy': 'require-corp',
  'cross-origin-resource-policy': 'same-origin',
};

// Serves `site`, and under /extra/ the files of `extra` (test inputs a page script
// fetches), as scripts/web.sh does, or, with `isolated` false, as a plain static host
// does. `requests` lists every path asked for, in order.
export async function serve(site, extra, { isolated = true } = {}) {
  const requests = [];
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://localhost');
    requests.push(url.pathname);
    let file = url.pathname.startsWith('/extra/') && extra
      ? path.join(extra, path.basename(url.pathname))
      : path.join(site, path.normalize(url.pathname));
    if (file.endsWith('/')) file += 'index.html';
    fs.readFile(file, (error, bytes) => {
      if (error) {
        response.writeHead(404).end();
        return;
      }
      response.writeHead(200, {
        'content-type': TYPES[path.extname(file)] ?? 'application/octet-stream',
        'content-length': bytes.length,
        ...(isolated ? ISOLATED : {}),
      });
      response.end(bytes);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    requests,
    close: () =>
      new Promise((resolve) => {
        server.close(resolve);
        server.closeAllConnections();
      }),
  };
}

// Both, unless ZARN_BROWSERS names one (a run while working on one browser's behaviour).
export const BROWSERS = (process.env.ZARN_BROWSERS ?? 'chromium,firefox').split(',');

// Debian's Chromium or Firefox ESR, headless.
export function launchBrowser(kind = 'chromium') {
  return kind === 'firefox' ? launchFirefox() : launchChromium();
}

async function launchFirefox() {
  return puppeteer.launch({
    browser: 'firefox',
    executablePath: process.env.ZARN_FIREFOX ?? '/usr/bin/firefox-esr',
    headless: true,
    timeout: 120000,
    protocolTimeout: 600000,
  });
}

// Chromium, kept off the network it has no business with.
async function launchChromium() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'zarn-chromium-'));
  const browser = await puppeteer.launch({
    executablePath: process.env.ZARN_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    userDataDir: profile,
    // A busy machine (CI runs the rest of the suite beside it) may be slow to answer.
    timeout: 120000,
    protocolTimeout: 600000,
    args: [
      '--headless=new', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--disable-dev-shm-usage',
    ],
  });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return browser;
}

// A fresh page at the site, once zarn waits for its first answer.
export async function openPage(browser, url) {
  const page = await browser.newPage();
  page.setDefaultTimeout(120000);
  await page.goto(url, { waitUntil: 'load' });
  await page.waitForFunction(() => window.zarnPage !== undefined);
  await page.evaluate(() => window.zarnPage.done());
  return page;
}

// The bytes of a file of the page's zarn folder; null when there is none.
export async function pageFile(page, name) {
  // As base64: a list of numbers would take seconds for a file of tens of megabytes.
  const text = await page.evaluate(async (n) => {
    const bytes = await window.zarnPage.fileBytes(n);
    if (!bytes) return null;
    let binary = '';
    for (let at = 0; at < bytes.length; at += 0x8000) binary += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
    return btoa(binary);
  }, name);
  return text === null ? null : Buffer.from(text, 'base64');
}

// The page's console bytes so far.
export async function pageOutput(page) {
  const text = await page.evaluate(() => {
    const bytes = window.zarnPage.output();
    let binary = '';
    for (let at = 0; at < bytes.length; at += 0x8000) binary += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
    return btoa(binary);
  });
  return Buffer.from(text, 'base64');
}

// The native zarn on a pseudo-terminal fed `keys`; its console bytes (standard output
// and standard error both go to the terminal, as on a person's screen).
export function nativeTerminal(zarn, keys, workingDirectory) {
  const result = spawnSync('python3', [path.join(ROOT, 'tests/web/native_terminal.py'), zarn], {
    input: Buffer.from(keys, 'latin1'),
    cwd: workingDirectory,
    maxBuffer: 64 << 20,
    timeout: 120000,
  });
  if (result.status !== 0) throw new Error(`native run failed: ${result.stderr}`);
  return result.stdout;
}
