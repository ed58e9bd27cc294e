// zarn's seven palettes as the page offers them side by side: the answers that choose
// each in zarn's menus, and its number in zarn's library (zarn_palette in libzarn/zarn.h).
export const PALETTES = [
  { label: '2 colours', answers: ['1', '1'], library: 0 },
  { label: '5 colours, more grainy', answers: ['1', '2', '1'], library: 1 },
  { label: '5 colours, less grainy', answers: ['1', '2', '2'], library: 2 },
  { label: '8 colours', answers: ['1', '3'], library: 3 },
  { label: '27 colours', answers: ['1', '4'], library: 4 },
  { label: '64 colours', answers: ['1', '5'], library: 5 },
  { label: 'black and white, by the grey path', answers: ['2'], grey: true, library: 6 },
].map((palette, index) => ({ ...palette, index }));
