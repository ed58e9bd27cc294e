// Pixels for the eye: a picture of the page's forms (a palette and a byte a pixel, or
// samples) as RGBA, and smooth reductions of it, made in a worker.

// RGBA pixels of { width, height, channels, indices + palette | samples }.
export function rgbaOf(picture) {
  const { width, height } = picture;
  const rgba = new Uint8ClampedArray(width * height * 4);
  if (picture.indices) {
    const { indices, palette } = picture;
    for (let i = 0, o = 0; i < indices.length; ++i, o += 4) {
      const p = indices[i] * 3;
      rgba[o] = palette[p];
      rgba[o + 1] = palette[p + 1];
      rgba[o + 2] = palette[p + 2];
      rgba[o + 3] = 255;
    }
  } else if (picture.channels === 3) {
    const { samples } = picture;
    for (let i = 0, o = 0; o < rgba.length; i += 3, o += 4) {
      rgba[o] = samples[i];
      rgba[o + 1] = samples[i + 1];
      rgba[o + 2] = samples[i + 2];
      rgba[o + 3] = 255;
    }
  } else {
    const { samples } = picture;
    for (let i = 0, o = 0; o < rgba.length; ++i, o += 4) {
      rgba[o] = rgba[o + 1] = rgba[o + 2] = samples[i];
      rgba[o + 3] = 255;
    }
  }
  return new ImageData(rgba, width, height);
}

// The size of the same shape that fits in `box` (never larger than the picture).
export function fitted(width, height, box) {
  const scale = Math.min(1, box.width / width, box.height / height);
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

// A smooth reduction to `size`: halved with averaging until within twice the size, then
// drawn to it, so that a fine dither becomes the tone it stands for rather than a
// pattern of its own. Synchronous, for a worker whose event loop may not run.
// Each step's canvas is emptied once drawn from: a browser that does not count a canvas's
// pixels as its script's memory would otherwise keep megabytes of them a conversion.
// `image`: ImageData, or anything a canvas draws (an ImageBitmap, a canvas).
export function reducedBitmap(image, size) {
  let canvas = new OffscreenCanvas(image.width, image.height);
  if (image instanceof ImageData) canvas.getContext('2d').putImageData(image, 0, 0);
  else canvas.getContext('2d').drawImage(image, 0, 0);
  const drawn = (width, height) => {
    const next = new OffscreenCanvas(width, height);
    const context = next.getContext('2d');
    context.imageSmoothingEnabled = true;
    context.imageSmoothingQuality = 'high';
    context.drawImage(canvas, 0, 0, width, height);
    canvas.width = canvas.height = 0;
    return next;
  };
  while (canvas.width >= size.width * 2 && canvas.height >= size.height * 2) {
    canvas = drawn(Math.ceil(canvas.width / 2), Math.ceil(canvas.height / 2));
  }
  return drawn(size.width, size.height).transferToImageBitmap();
}

export const THUMBNAIL = { width: 320, height: 240 };
