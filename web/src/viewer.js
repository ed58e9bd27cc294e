// The full view of a picture: fitted to the window, at 100 % or at 400 % or any zoom in
// between (pinch, the wheel, + and -), panned by dragging, by the scroll bars or by the
// arrow keys, and, where the picture zarn read is known, a slider between it and the
// result. Scaled down, the picture is reduced smoothly, so that a fine dither shows as
// the tone it stands for rather than as a pattern of its own; from 200 % its pixels are
// squares.
import { reducedBitmap, rgbaOf } from './raster.js';

const $ = (selector) => document.querySelector(selector);

const MOST = 16; // the largest zoom, 1600 %
const SMOOTHING_DELAY = 120; // ms of quiet before a new smooth reduction

let zoom = 'fit'; // 'fit', or the scale
let layers = []; // { full: canvas at the picture's size, shown: the canvas on the stage }
let opener = null; // what had the focus when the view opened
let smoothing = 0; // the timer of the next smooth reduction

// A canvas of a picture as the workers give it (a palette and a byte a pixel, or
// samples), or of an ImageBitmap.
function canvasOf(picture) {
  const canvas = document.createElement('canvas');
  canvas.width = picture.width;
  canvas.height = picture.height;
  const context = canvas.getContext('2d');
  if (picture instanceof ImageBitmap) context.drawImage(picture, 0, 0);
  else context.putImageData(rgbaOf(picture), 0, 0);
  return canvas;
}

function width() {
  return layers[0].full.width;
}

function height() {
  return layers[0].full.height;
}

function fitScale() {
  const pane = $('#viewer-pane');
  return Math.min(1, (pane.clientWidth - 4) / width(), (pane.clientHeight - 4) / height());
}

function scale() {
  return zoom === 'fit' ? fitScale() : zoom;
}

// Shows each layer at the scale: the picture's own canvas from 100 % up, a smooth
// reduction below (made once the zoom has rested).
function showLayers(smooth) {
  const s = scale();
  const size = { width: Math.max(1, Math.round(width() * s * devicePixelRatio)), height: Math.max(1, Math.round(height() * s * devicePixelRatio)) };
  for (const layer of layers) {
    let shown = layer.full;
    if (s < 1) {
      shown = layer.shown !== layer.full ? layer.shown : layer.full;
      if (smooth && (shown === layer.full || shown.width !== size.width)) {
        shown = document.createElement('canvas');
        shown.width = size.width;
        shown.height = size.height;
        shown.getContext('bitmaprenderer').transferFromImageBitmap(reducedBitmap(layer.full, size));
      }
    }
    if (shown !== layer.shown) {
      shown.className = layer.full.className;
      if (layer.label) {
        shown.setAttribute('role', 'img');
        shown.setAttribute('aria-label', layer.label);
      }
      layer.shown.replaceWith(shown);
      layer.shown = shown;
    }
  }
  slide();
}

// Lays the stage out at the zoom; `around` (a point of the window) stays where it is.
function layout(around) {
  const stage = $('#viewer-stage');
  const pane = $('#viewer-pane');
  const before = stage.getBoundingClientRect();
  const s = scale();
  stage.style.width = `${Math.round(width() * s)}px`;
  stage.style.height = `${Math.round(height() * s)}px`;
  stage.classList.toggle('pixelated', s >= 2);
  if (around) {
    const after = stage.getBoundingClientRect();
    pane.scrollLeft += after.left + ((around.x - before.left) / before.width) * after.width - around.x;
    pane.scrollTop += after.top + ((around.y - before.top) / before.height) * after.height - around.y;
  }
  for (const button of document.querySelectorAll('#viewer [data-zoom]')) {
    const pressed = button.dataset.zoom === 'fit' ? zoom === 'fit' : Number(button.dataset.zoom) === Math.round(s * 100);
    button.setAttribute('aria-pressed', String(pressed));
  }
  $('#viewer-scale').textContent = `${Math.round(s * 100)} %`;
  showLayers(false);
  clearTimeout(smoothing);
  smoothing = setTimeout(() => layers.length && showLayers(true), SMOOTHING_DELAY);
}

// The zoom times `factor`, within the fitted size (or 100 %, for a small picture) and 1600 %.
function zoomBy(factor, around) {
  const least = Math.min(1, fitScale());
  zoom = Math.min(MOST, Math.max(least, scale() * factor));
  if (zoom === fitScale()) zoom = 'fit';
  layout(around);
}

function slide() {
  const value = Number($('#viewer-slider').value);
  const after = layers.length > 1 ? layers[1].shown : null;
  if (after) after.style.clipPath = `inset(0 0 0 ${value}%)`;
}

// Opens the view of `title`: `after` is the result, `before` the picture zarn read (or
// null); each as the workers give them, or an ImageBitmap.
export function openViewer(title, after, before) {
  opener = document.activeElement;
  const shownBefore = before && before.width === after.width && before.height === after.height ? before : null;
  $('#viewer-title').textContent = title;
  layers = [];
  const label = `${title}, ${after.width} × ${after.height} pixels`;
  for (const [picture, className] of [[shownBefore, 'before'], [after, 'after']]) {
    if (!picture) continue;
    const full = canvasOf(picture);
    full.className = className;
    if (className === 'after') {
      full.setAttribute('role', 'img');
      full.setAttribute('aria-label', label);
    }
    layers.push({ full, shown: full, label: className === 'after' ? label : null });
  }
  $('#viewer-stage').replaceChildren(...layers.map((layer) => layer.shown));
  $('#viewer-compare').hidden = !shownBefore;
  $('#viewer-slider').value = 0;
  zoom = 'fit';
  $('#viewer').showModal();
  $('#viewer-pane').scrollTo(0, 0);
  layout();
}

export function setUpViewer() {
  const dialog = $('#viewer');
  const pane = $('#viewer-pane');
  for (const button of dialog.querySelectorAll('[data-zoom]')) {
    button.addEventListener('click', () => {
      zoom = button.dataset.zoom === 'fit' ? 'fit' : Number(button.dataset.zoom) / 100;
      layout();
    });
  }
  const slider = $('#viewer-slider');
  slider.addEventListener('input', slide);
  // PageUp and PageDown move the slider a tenth of its way, the arrows one step.
  slider.addEventListener('keydown', (event) => {
    if (event.key !== 'PageUp' && event.key !== 'PageDown') return;
    event.preventDefault();
    slider.value = Math.min(100, Math.max(0, Number(slider.value) + (event.key === 'PageUp' ? 10 : -10)));
    slide();
  });
  $('#viewer-close').addEventListener('click', () => dialog.close());
  dialog.addEventListener('close', () => {
    clearTimeout(smoothing);
    $('#viewer-stage').replaceChildren();
    layers = [];
    // The focus back where it was, in sight.
    if (opener?.isConnected) {
      opener.focus({ preventScroll: true });
      opener.scrollIntoView({ block: 'nearest' });
    }
    opener = null;
  });
  window.addEventListener('resize', () => dialog.open && layout());
  // The picture's pane by keyboard: the arrows pan it (it scrolls), + and - zoom, 0 fits.
  pane.addEventListener('keydown', (event) => {
    const centre = () => {
      const r = pane.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    };
    if (event.key === '+' || event.key === '=') zoomBy(Math.SQRT2, centre());
    else if (event.key === '-') zoomBy(Math.SQRT1_2, centre());
    else if (event.key === '0') {
      zoom = 'fit';
      layout();
    } else return;
    event.preventDefault();
  });
  // The wheel zooms around the pointer.
  pane.addEventListener(
    'wheel',
    (event) => {
      event.preventDefault();
      zoomBy(Math.exp(-event.deltaY * (event.deltaMode === 1 ? 0.05 : 0.002)), { x: event.clientX, y: event.clientY });
    },
    { passive: false },
  );
  // One pointer pans by dragging; two pinch to zoom around their middle.
  const pointers = new Map();
  let pinch = null;
  const middle = () => {
    const [a, b] = [...pointers.values()];
    return { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2, distance: Math.hypot(a.x - b.x, a.y - b.y) || 1 };
  };
  let drag = null;
  pane.addEventListener('pointerdown', (event) => {
    pointers.set(event.pointerId, { x: event.clientX, y: event.clientY });
    pane.setPointerCapture(event.pointerId);
    if (pointers.size === 2) {
      drag = null;
      pinch = middle();
    } else if (pointers.size === 1) {
      drag = { x: event.clientX, y: event.clientY, left: pane.scrollLeft, top: pane.scrollTop };
    }
  });
  pane.addEventListener('pointermove', (event) => {
    if (!pointers.has(event.pointerId)) return;
    pointers.set(event.pointerId, { x: event.clientX, y: event.clientY });
    if (pinch && pointers.size === 2) {
      const now = middle();
      zoomBy(now.distance / pinch.distance, now);
      pinch = now;
    } else if (drag) {
      pane.scrollLeft = drag.left - (event.clientX - drag.x);
      pane.scrollTop = drag.top - (event.clientY - drag.y);
    }
  });
  const lift = (event) => {
    pointers.delete(event.pointerId);
    if (pointers.size < 2) pinch = null;
    if (pointers.size === 0) drag = null;
  };
  pane.addEventListener('pointerup', lift);
  pane.addEventListener('pointercancel', lift);
}
