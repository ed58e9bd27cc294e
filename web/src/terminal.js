// The page's terminal: xterm.js showing zarn's console, the line discipline between
// the keys and zarn, and a transcript of the dialogue for screen readers.
import { Terminal } from '@xterm/xterm';
import { LineDiscipline } from './line-discipline.js';

const COLUMNS = 80;
const MINIMUM_SIZE = 12; // px
const latin1 = new TextDecoder('latin1');

// Keys that mean something to the page, not to zarn: they never reach the answer.
const NOT_TYPED = new Set([
  'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Home', 'End', 'Insert', 'Delete',
  'F1', 'F2', 'F3', 'F4', 'F5', 'F6', 'F7', 'F8', 'F9', 'F10', 'F11', 'F12',
  'Escape', 'Tab', 'PageUp', 'PageDown', 'ContextMenu',
]);

export class PageTerminal {
  // onLine(Uint8Array): a finished line (its line end a line feed; empty: end of data);
  // onInterrupt(): Ctrl+C with nothing selected.
  constructor({ element, transcript, onLine, onInterrupt }) {
    this.element = element;
    this.transcript = transcript;
    this.pendingText = '';
    this.terminal = new Terminal({
      cols: COLUMNS,
      rows: 30,
      convertEol: false,
      cursorBlink: false,
      scrollback: 2000,
      fontFamily: 'DejaVu Sans Mono, Menlo, Consolas, monospace',
      fontSize: 14,
      theme: { background: '#101418' },
    });
    this.terminal.open(element);
    // The terminal's scroll box is reached by the keys of the terminal itself (PageUp,
    // PageDown), not by Tab on the way through the page.
    element.querySelector('.xterm-viewport')?.setAttribute('tabindex', '-1');
    this.keys = new LineDiscipline((echo) => this.terminal.write(echo));
    this.onLine = onLine;
    this.onInterrupt = onInterrupt;
    this.accepting = true;
    this.terminal.attachCustomKeyEventHandler((event) => this.pageKey(event));
    this.terminal.onData((data) => this.type(data));
    this.fit();
    new ResizeObserver(() => this.fit()).observe(element.parentElement);
  }

  // The terminal keeps its 80 columns, since zarn's screens are laid out for them; on a
  // narrow screen the letters get smaller, down to 12 px, which stays readable on a
  // phone, and the terminal's box scrolls sideways (a swipe) beyond that.
  fit() {
    const room = this.element.parentElement.clientWidth - 16;
    const size = Math.max(MINIMUM_SIZE, Math.min(14, Math.floor(room / (COLUMNS * 0.61))));
    if (size !== this.terminal.options.fontSize) this.terminal.options.fontSize = size;
  }

  // Keys handled by the page. false: xterm.js does nothing with the key, and the
  // browser does what it does with it elsewhere (Tab moves the focus on).
  pageKey(event) {
    if (event.key === 'Tab') return false;
    if (event.type !== 'keydown') return !NOT_TYPED.has(event.key);
    if (event.key === 'Escape') {
      this.terminal.blur();
      return false;
    }
    if (event.key === 'PageUp' || event.key === 'PageDown') {
      this.terminal.scrollPages(event.key === 'PageUp' ? -1 : 1);
      return false;
    }
    if (event.key === 'ArrowUp' || event.key === 'ArrowDown') {
      this.terminal.scrollLines(event.key === 'ArrowUp' ? -1 : 1);
      return false;
    }
    if (NOT_TYPED.has(event.key)) return false;
    // Ctrl+C copies a selection, as everywhere on a page; without one it is the
    // terminal's interrupt.
    if (event.ctrlKey && !event.altKey && (event.key === 'c' || event.key === 'C') && this.terminal.hasSelection()) {
      const text = this.terminal.getSelection();
      navigator.clipboard?.writeText(text).catch(() => {});
      this.terminal.clearSelection();
      event.preventDefault();
      return false;
    }
    return true;
  }

  // Keys as typed (a string): through the line discipline, finished lines to zarn.
  type(text) {
    if (!this.accepting) return;
    const wasInterrupted = this.keys.interrupted;
    this.keys.type(text);
    for (let line = this.keys.takeLine(); line !== undefined; line = this.keys.takeLine()) this.onLine(line);
    if (this.keys.interrupted && !wasInterrupted) this.onInterrupt();
  }

  // A fresh line discipline for a new run of zarn.
  reset() {
    this.keys = new LineDiscipline((echo) => this.terminal.write(echo));
    this.accepting = true;
  }

  write(bytes) {
    this.terminal.write(bytes);
    this.pendingText += latin1.decode(bytes);
  }

  // What zarn wrote since the last time it waited goes to the transcript as one entry,
  // which a screen reader reads out.
  flushTranscript() {
    const text = this.pendingText.replace(/\r\n/g, '\n').replace(/\r/g, '').replace(/^\n+|\s+$/g, '');
    this.pendingText = '';
    if (!text) return;
    const entry = document.createElement('pre');
    entry.textContent = text;
    this.transcript.append(entry);
    while (this.transcript.childElementCount > 200) this.transcript.firstElementChild.remove();
  }

  note(text) {
    this.terminal.write(text);
  }
}
