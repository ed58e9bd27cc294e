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

// The averages of `factor` x `factor` blocks of an indexed picture ({ width, height,
// indices: a byte a pixel, palette: RGB triples }), the last row and column of blocks
// over what remains: RGBA pixels of ceil(width / factor) x ceil(height / factor), and
// how many of the palette's colours the picture uses. Counted a row of blocks at a time,
// a counter for each block and colour, which is all a pixel costs.
export function blockAverages({ width, height, indices, palette }, factor) {
  const colours = palette.length / 3;
  const w = Math.ceil(width / factor);
  const h = Math.ceil(height / factor);
  const rgba = new Uint8ClampedArray(w * h * 4);
  const counts = new Uint32Array(w * colours);
  const seen = new Uint8Array(colours);
  for (let by = 0, o = 0; by < h; ++by) {
    counts.fill(0);
    for (let y = by * factor, bottom = Math.min(height, y + factor); y < bottom; ++y) {
      const end = (y + 1) * width;
      for (let i = y * width, base = 0; i < end; base += colours) {
        for (const stop = Math.min(end, i + factor); i < stop; ++i) ++counts[base + indices[i]];
      }
    }
    for (let base = 0; base < counts.length; base += colours, o += 4) {
      let r = 0;
      let g = 0;
      let b = 0;
      let n = 0;
      for (let c = 0; c < colours; ++c) {
        const k = counts[base + c];
        if (k === 0) continue;
        r += k * palette[3 * c];
        g += k * palette[3 * c + 1];
        b += k * palette[3 * c + 2];
        n += k;
        seen[c] = 1;
      }
      rgba[o] = r / n;
      rgba[o + 1] = g / n;
      rgba[o + 2] = b / n;
      rgba[o + 3] = 255;
    }
  }
  return { width: w, height: h, rgba, colours: seen.reduce((sum, s) => sum + s, 0) };
}

// The preview of an indexed picture within `box`, smooth (blocks of pixels averaged, then
// drawn down to the size), and how many colours it uses.
export function indexedPreview(picture, box) {
  const size = fitted(picture.width, picture.height, box);
  const factor = Math.max(1, Math.floor(Math.min(picture.width / size.width, picture.height / size.height)));
  const blocks = blockAverages(picture, factor);
  return {
    bitmap: reducedBitmap(new ImageData(blocks.rgba, blocks.width, blocks.height), size),
    colours: blocks.colours,
  };
}
