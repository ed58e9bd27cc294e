// Pictures decoded in a worker, never on the page's main thread. Firefox's
// createImageBitmap decodes a file on the page's main thread even when a worker asks,
// which holds the page for seconds with a camera's JPEG; WebCodecs' ImageDecoder decodes
// where it is called, so it goes first wherever the browser has it and knows the format.

// The format by the file's first bytes (a file's name and type may say otherwise).
export function formatOf(head) {
  const at = (offset, text) => [...text].every((c, i) => head[offset + i] === c.charCodeAt(0));
  if (head[0] === 0x89 && at(1, 'PNG')) return 'image/png';
  if (head[0] === 0xff && head[1] === 0xd8 && head[2] === 0xff) return 'image/jpeg';
  if (at(0, 'GIF8')) return 'image/gif';
  if (at(0, 'RIFF') && at(8, 'WEBP')) return 'image/webp';
  if (at(4, 'ftypavif') || at(4, 'ftypavis')) return 'image/avif';
  if (at(0, 'BM')) return 'image/bmp';
  return '';
}

// The picture as an ImageBitmap, upright, its samples as stored (no colour management).
// What ImageDecoder cannot take or turn, createImageBitmap may.
export async function decoded(file) {
  const type = formatOf(new Uint8Array(await file.slice(0, 16).arrayBuffer()));
  if (type && typeof ImageDecoder === 'function' && (await ImageDecoder.isTypeSupported(type).catch(() => false))) {
    let decoder;
    try {
      decoder = new ImageDecoder({ data: await file.arrayBuffer(), type, colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
      const { image } = await decoder.decode();
      try {
        // A camera held sideways says so in the picture. A decoder that leaves the frame
        // as stored gives its turn (Chromium's); createImageBitmap turns it upright there.
        if (!image.rotation && !image.flip) return await createImageBitmap(image);
      } finally {
        image.close();
      }
    } catch {
      // On to createImageBitmap.
    } finally {
      decoder?.close();
    }
  }
  return createImageBitmap(file, { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
}
