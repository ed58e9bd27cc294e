// Decodes and scales the pictures people bring in, away from the page's main thread:
// an 8000 x 6000 photograph takes seconds to decode.
import { decoded } from './decode.js';
import { plainName } from './names.js';
import { PLAIN_FILE_LIMIT, inputsOf, isPlainFile } from './picture.js';
import { THUMBNAIL, fitted, reducedBitmap } from './raster.js';

async function bringIn(id, file) {
  const progress = (step) => postMessage({ type: 'progress', id, step });
  const head = new Uint8Array(await file.slice(0, 3).arrayBuffer());
  if (isPlainFile(head)) {
    // zarn's own file: taken byte for byte, under a name zarn's answers can hold.
    if (file.size > PLAIN_FILE_LIMIT) return { id, error: 'large' };
    const bytes = new Uint8Array(await file.arrayBuffer());
    const extension = head[1] === 0x33 ? 'ppm' : 'pgm';
    const name = /\.p[pgn]m$/i.test(file.name) ? plainName(file.name, file.name.slice(-3).toLowerCase()) : plainName(file.name, extension);
    return { id, plain: { name, bytes, channels: head[1] === 0x33 ? 3 : 1 } };
  }
  progress('decoding');
  let bitmap;
  try {
    bitmap = await decoded(file);
  } catch {
    return { id, error: 'unreadable' };
  }
  try {
    const made = inputsOf(bitmap, file.name, progress);
    progress('preview');
    made.thumbnail = reducedBitmap(imageDataOf(bitmap), fitted(bitmap.width, bitmap.height, THUMBNAIL));
    return { id, made };
  } catch {
    return { id, error: 'memory' };
  } finally {
    bitmap.close();
  }
}

// The picture drawn once at a size a preview can start from.
function imageDataOf(bitmap) {
  const size = fitted(bitmap.width, bitmap.height, { width: THUMBNAIL.width * 4, height: THUMBNAIL.height * 4 });
  const canvas = new OffscreenCanvas(size.width, size.height);
  const context = canvas.getContext('2d');
  context.fillStyle = '#fff';
  context.fillRect(0, 0, size.width, size.height);
  context.imageSmoothingQuality = 'high';
  context.drawImage(bitmap, 0, 0, size.width, size.height);
  return context.getImageData(0, 0, size.width, size.height);
}

// A picture for the full view at its own size (a result's PNG, or the picture itself over
// white, as the results saw it): an ImageBitmap, or null.
async function bitmapOf(file, white) {
  let bitmap;
  try {
    bitmap = await decoded(file);
  } catch {
    return null;
  }
  if (!white) return bitmap;
  try {
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const context = canvas.getContext('2d');
    context.fillStyle = '#fff';
    context.fillRect(0, 0, canvas.width, canvas.height);
    context.drawImage(bitmap, 0, 0);
    return canvas.transferToImageBitmap();
  } catch {
    return null;
  } finally {
    bitmap.close();
  }
}

// One picture at a time, in the order given.
let queue = Promise.resolve();
onmessage = ({ data }) => {
  queue = queue.then(async () => {
    if (data.type === 'bitmap') {
      const bitmap = await bitmapOf(data.file, data.white);
      postMessage({ type: 'bitmap', id: data.id, bitmap }, bitmap ? [bitmap] : []);
      return;
    }
    const result = await bringIn(data.id, data.file);
    const transfer = [];
    if (result.made) transfer.push(result.made.colour.samples.buffer, result.made.grey.samples.buffer, result.made.thumbnail);
    if (result.plain) transfer.push(result.plain.bytes.buffer);
    postMessage({ type: 'done', ...result }, transfer);
  });
};
