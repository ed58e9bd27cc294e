// Names in zarn's folder for what the page brings in. zarn never writes over a file, and
// neither does the page: a name already taken is numbered until it is free.

// zarn takes a file name of at most this many characters.
export const NAME_LIMIT = 40;

// The file name zarn is asked to open: the picture's own name with the new extension,
// letters zarn's answers cannot hold (blanks, commas, slashes, ...) replaced by "_".
export function plainName(pictureName, extension) {
  const stem = pictureName.replace(/\.[^.]*$/, '') || 'picture';
  const safe = stem.replace(/[^A-Za-z0-9_.-]/g, '_');
  return safe.slice(0, NAME_LIMIT - extension.length - 1) + '.' + extension;
}

// `name` with the number `n` before its extension ("foto.ppm", 2: "foto-2.ppm"), its stem
// shortened where the whole would pass the limit; the name itself for 1.
export function numbered(name, n) {
  if (n === 1) return name;
  const dot = name.lastIndexOf('.');
  const [stem, extension] = dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ''];
  const suffix = `-${n}`;
  return stem.slice(0, Math.max(1, NAME_LIMIT - extension.length - suffix.length)) + suffix + extension;
}

// Free names for files wanted together (a picture's colour and grey input): the wanted
// names themselves when all are free, else all with the first number that frees every
// one of them, so that the two files of a picture keep one stem. `taken(name)` says
// whether the folder has the name.
export function freeNames(wanted, taken) {
  // The same name twice could never be freed.
  if (new Set(wanted).size !== wanted.length) throw new Error(`names wanted twice: ${wanted}`);
  for (let n = 1; ; ++n) {
    const names = wanted.map((name) => numbered(name, n));
    if (!names.some(taken)) return names;
  }
}
