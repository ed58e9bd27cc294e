// The full view of a picture: fitted to the window (scaled smoothly), at 100 % or at
// 400 % (pixels as squares), panned by dragging or by the scroll bars, and, where the
// picture zarn read is known, a slider between it and the result.
import { rgbaOf } from './raster.js';

const $ = (selector) => document.querySelector(selector);

let zoom = 'fit';
let after = null; // ImageData of the result
let before = null; // ImageData of the picture as zarn read it, or null

function canvasOf(image) {
  const canvas = document.createElement('canvas');
  canvas.width = image.width;
  canvas.height = image.height;
  canvas.getContext('2d').putImageData(image, 0, 0);
  return canvas;
}

function layout() {
  const stage = $('#viewer-stage');
  const pane = $('#viewer-pane');
  let scale = zoom === '400' ? 4 : 1;
  if (zoom === 'fit') scale = Math.min(1, (pane.clientWidth - 4) / after.width, (pane.clientHeight - 4) / after.height);
  stage.style.width = `${Math.round(after.width * scale)}px`;
  stage.style.height = `${Math.round(after.height * scale)}px`;
  stage.classList.toggle('pixelated', zoom === '400');
  for (const button of document.querySelectorAll('#viewer [data-zoom]')) {
    button.setAttribute('aria-pressed', String(button.dataset.zoom === zoom));
  }
}

function slide() {
  const value = Number($('#viewer-slider').value);
  $('#viewer-stage .after').style.clipPath = before ? `inset(0 0 0 ${value}%)` : '';
}

// Opens the view of `title`: `pixels` is the result, `source` the picture zarn read (or
// null); both as the workers give them.
export function openViewer(title, pixels, source) {
  after = rgbaOf(pixels);
  before = source && source.width === pixels.width && source.height === pixels.height ? rgbaOf(source) : null;
  $('#viewer-title').textContent = title;
  const stage = $('#viewer-stage');
  const shown = canvasOf(after);
  shown.className = 'after';
  shown.setAttribute('role', 'img');
  shown.setAttribute('aria-label', `${title}, ${after.width} × ${after.height} pixels`);
  stage.replaceChildren(...(before ? [canvasOf(before), shown] : [shown]));
  if (before) stage.firstChild.className = 'before';
  $('#viewer-compare').hidden = !before;
  $('#viewer-slider').value = 0;
  slide();
  zoom = 'fit';
  $('#viewer').showModal();
  layout();
}

export function setUpViewer() {
  const dialog = $('#viewer');
  for (const button of dialog.querySelectorAll('[data-zoom]')) {
    button.addEventListener('click', () => {
      zoom = button.dataset.zoom;
      layout();
    });
  }
  $('#viewer-slider').addEventListener('input', slide);
  $('#viewer-close').addEventListener('click', () => dialog.close());
  dialog.addEventListener('close', () => {
    $('#viewer-stage').replaceChildren();
    after = before = null;
  });
  window.addEventListener('resize', () => dialog.open && layout());
  // Panning by dragging the picture.
  const pane = $('#viewer-pane');
  let drag = null;
  pane.addEventListener('pointerdown', (event) => {
    drag = { x: event.clientX, y: event.clientY, left: pane.scrollLeft, top: pane.scrollTop };
    pane.setPointerCapture(event.pointerId);
  });
  pane.addEventListener('pointermove', (event) => {
    if (!drag) return;
    pane.scrollLeft = drag.left - (event.clientX - drag.x);
    pane.scrollTop = drag.top - (event.clientY - drag.y);
  });
  pane.addEventListener('pointerup', () => {
    drag = null;
  });
}
