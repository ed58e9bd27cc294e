#!/usr/bin/env node
// Makes docs/web-page.png, the README's picture of the page: the gallery's photograph
// brought in and converted to 27 colours, in Debian's Chromium. Build the page first
// (scripts/web.sh --build).
import path from 'node:path';
import { ROOT, launchBrowser, openPage, serve } from '../tests/web/harness.mjs';

const server = await serve(path.join(ROOT, 'build/web'));
const browser = await launchBrowser();
try {
  const page = await openPage(browser, server.url);
  await page.setViewport({ width: 1280, height: 960 });
  await (await page.$('#picture')).uploadFile(path.join(ROOT, 'docs/gallery/coffee.png'));
  await page.waitForFunction(() => document.querySelector('#status').textContent.startsWith('coffee.png is in'));
  // One answer at a time, each once zarn waits for it, as a person types them.
  await page.evaluate(async () => {
    for (const answer of ['1', '4', 'coffee.ppm', 'coffee27.ppm']) {
      await window.zarnPage.done();
      window.zarnPage.type(answer + '\r');
    }
    return window.zarnPage.done();
  });
  await page.waitForFunction(() => document.querySelectorAll('#files figure').length === 1);
  // The page brings the new card into view; the picture shows the page from its top: the
  // dialogue, the line that names the file written, and the picture brought in.
  await page.evaluate(() => window.scrollTo(0, 0));
  await new Promise((resolve) => setTimeout(resolve, 300));
  await page.screenshot({ path: path.join(ROOT, 'docs/web-page.png') });
} finally {
  await browser.close();
  await server.close();
}
