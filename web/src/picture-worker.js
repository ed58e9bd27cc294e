// Decodes and scales the pictures people bring in, away from the page's main thread:
// an 8000 x 6000 photograph takes seconds to decode.
import { PLAIN_FILE_LIMIT, inputsOf, isPlainFile, plainName } from './picture.js';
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

// The picture decoded. Firefox's createImageBitmap decodes a file on the page's main
// thread even when a worker asks, which holds the page for seconds with a large PNG;
// WebCodecs' ImageDecoder decodes here, where the browser has it and knows the format.
// A JPEG still goes to createImageBitmap, which turns it upright as its camera said.
async function decoded(file) {
  const type = file.type;
  if (
    typeof ImageDecoder === 'function' &&
    /^image\/(png|gif|webp|avif|bmp)$/.test(type) &&
    (await ImageDecoder.isTypeSupported(type).catch(() => false))
  ) {
    let decoder;
    try {
      decoder = new ImageDecoder({ data: await file.arrayBuffer(), type, colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
      const { image } = await decoder.decode();
      try {
        return await createImageBitmap(image);
      } finally {
        image.close();
      }
    } catch {
      // What ImageDecoder cannot take, createImageBitmap may.
    } finally {
      decoder?.close();
    }
  }
  return createImageBitmap(file, { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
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

// One picture at a time, in the order given.
let queue = Promise.resolve();
onmessage = ({ data }) => {
  queue = queue.then(async () => {
    const result = await bringIn(data.id, data.file);
    const transfer = [];
    if (result.made) transfer.push(result.made.colour.samples.buffer, result.made.grey.samples.buffer, result.made.thumbnail);
    if (result.plain) transfer.push(result.plain.bytes.buffer);
    postMessage({ type: 'done', ...result }, transfer);
  });
};
