// The page's service worker: it keeps every file of the page and the gallery, so that
// the page loads again without a network, and it gives every response the headers that
// make the page cross-origin isolated, so that zarn's worker can share memory with the
// page on any static web server (the page then runs zarn as compiled, without the
// instrumented build's cost).
//
// It takes charge of the page from its next load on, not of the page that installed it:
// that page has what it needs already.
//
// The build names the files and the version (a digest of their bytes): a new build is a
// new service worker with a cache of its own.
/* global ZARN_FILES, ZARN_VERSION */
const CACHE = `zarn-${ZARN_VERSION}`;
const FILES = ZARN_FILES;
const KEPT = new Set(FILES.map((file) => new URL(file, location).href));

function isolated(response) {
  if (!response || response.type === 'opaque' || response.status === 0) return response;
  const headers = new Headers(response.headers);
  headers.set('Cross-Origin-Opener-Policy', 'same-origin');
  headers.set('Cross-Origin-Embedder-Policy', 'require-corp');
  headers.set('Cross-Origin-Resource-Policy', 'same-origin');
  return new Response(response.body, { status: response.status, statusText: response.statusText, headers });
}

self.addEventListener('install', (event) => {
  event.waitUntil(
    caches
      .open(CACHE)
      .then((cache) => cache.addAll(FILES.map((file) => new Request(file, { cache: 'reload' }))))
      .then(() => self.skipWaiting()),
  );
});

self.addEventListener('activate', (event) => {
  event.waitUntil(
    caches
      .keys()
      .then((names) => Promise.all(names.filter((name) => name.startsWith('zarn-') && name !== CACHE).map((name) => caches.delete(name)))),
  );
});

// The page's own files: the network first, so that a page online is the page served;
// the cache when there is no network. Anything else goes to the network untouched.
self.addEventListener('fetch', (event) => {
  const request = event.request;
  const url = request.url.replace(/[?#].*$/, '');
  if (request.method !== 'GET' || !(KEPT.has(url) || request.mode === 'navigate')) return;
  event.respondWith(
    fetch(request)
      .then((response) => {
        if (response.ok && KEPT.has(url)) {
          const copy = response.clone();
          caches.open(CACHE).then((cache) => cache.put(request, copy));
        }
        return isolated(response);
      })
      .catch(() =>
        caches
          .open(CACHE)
          .then((cache) => cache.match(request, { ignoreSearch: true }))
          .then((cached) => isolated(cached) ?? Response.error()),
      ),
  );
});
