// What a Linux terminal does between the keyboard and a program that reads it in its
// usual (canonical) mode: it collects a line, echoes it, lets Backspace, Ctrl+U and
// Ctrl+W edit it, hands it over at Enter (a carriage return becomes a line feed), turns
// Ctrl+D into an end of data and Ctrl+C into an interrupt. The program itself sees only
// the finished lines.

const ENTER = 0x0d;
const LINE_FEED = 0x0a;
const INTERRUPT = 0x03; // Ctrl+C
const QUIT = 0x1c; // Ctrl+\ also ends the program
const END_OF_DATA = 0x04; // Ctrl+D
const ERASE = 0x7f; // Backspace
const KILL = 0x15; // Ctrl+U
const WORD_ERASE = 0x17; // Ctrl+W
const TAB = 0x09;
// A line holds at most this many bytes before its line end, as on Linux.
const LINE_LIMIT = 4095;

const encoder = new TextEncoder();

// How a byte is echoed: control characters as ^X, the rest as they are.
function echoOf(byte) {
  if (byte === TAB || byte >= 0x20 && byte !== 0x7f) return [byte];
  return [0x5e, byte === 0x7f ? 0x3f : byte + 0x40];
}

export class LineDiscipline {
  // echo(Uint8Array): what the terminal shows of the typing.
  constructor(echo) {
    this.echo = echo;
    this.line = []; // the line being typed: bytes
    this.ready = []; // finished lines: Uint8Array; an empty one is the end of data
    this.interrupted = false;
  }

  // Keys as typed, a string (characters beyond ASCII arrive as UTF-8).
  type(text) {
    for (const byte of encoder.encode(text)) this.key(byte);
  }

  key(byte) {
    if (this.interrupted) return;
    if (byte === INTERRUPT || byte === QUIT) {
      this.echo(Uint8Array.of(...echoOf(byte), 0x0d, 0x0a));
      this.interrupted = true;
      this.line = [];
      this.ready = [];
    } else if (byte === ENTER || byte === LINE_FEED) {
      this.line.push(LINE_FEED);
      this.echo(Uint8Array.of(0x0d, 0x0a));
      this.finish();
    } else if (byte === END_OF_DATA) {
      this.finish(); // an empty line is the end of data; typed bytes go as they are
    } else if (byte === ERASE) {
      this.eraseOne();
    } else if (byte === KILL) {
      while (this.line.length) this.eraseOne();
    } else if (byte === WORD_ERASE) {
      while (this.line.length && this.isBlank(this.line.at(-1))) this.eraseOne();
      while (this.line.length && !this.isBlank(this.line.at(-1))) this.eraseOne();
    } else if (this.line.length < LINE_LIMIT) {
      this.line.push(byte);
      this.echo(Uint8Array.from(echoOf(byte)));
    }
  }

  isBlank(byte) {
    return byte === 0x20 || byte === TAB;
  }

  // Takes back the last character typed, all bytes of it, and its echo.
  eraseOne() {
    if (!this.line.length) return;
    let byte = this.line.pop();
    while ((byte & 0xc0) === 0x80 && this.line.length) byte = this.line.pop();
    const width = echoOf(byte).length;
    const back = [];
    for (let i = 0; i < width; ++i) back.push(0x08, 0x20, 0x08);
    this.echo(Uint8Array.from(back));
  }

  finish() {
    this.ready.push(Uint8Array.from(this.line));
    this.line = [];
  }

  // The next finished line, or undefined when there is none yet.
  takeLine() {
    return this.ready.shift();
  }
}
