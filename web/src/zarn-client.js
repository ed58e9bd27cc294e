// The page's side of a zarn worker (zarn-worker.js): starting it on the compiled
// program, sending it lines, files and questions, and receiving what it says.
import { MailboxSender } from './mailbox.js';

// Where the page is cross-origin isolated it can share memory with its workers, and the
// terminal's zarn runs as compiled, waiting for lines on that memory; elsewhere it runs
// the instrumented build that can be suspended at a read.
export const sharesMemory = () => self.crossOriginIsolated === true && typeof SharedArrayBuffer === 'function';

const programs = new Map();
// The program is fetched and compiled once per build; every worker gets the same
// compiled module, so the optimised code one of them causes serves all.
export function compiledProgram(file) {
  if (!programs.has(file)) {
    programs.set(
      file,
      fetch(new URL(file, document.baseURI))
        .then((response) => {
          if (!response.ok) throw new Error(`${file}: ${response.status}`);
          return response.arrayBuffer();
        })
        .then((bytes) => WebAssembly.compile(bytes)),
    );
  }
  return programs.get(file);
}

export class ZarnWorker {
  // kind: 'terminal' or 'compare'; onMessage(message) for everything but replies.
  constructor(kind, onMessage) {
    this.kind = kind;
    this.onMessage = onMessage;
    this.worker = new Worker(new URL('zarn-worker.js', document.baseURI));
    this.mailbox = sharesMemory() ? new MailboxSender(this.worker) : null;
    this.replies = new Map();
    this.nextId = 1;
    this.worker.onmessage = ({ data }) => {
      if (data.type === 'taken') {
        this.mailbox.taken();
      } else if (data.type === 'reply') {
        this.replies.get(data.id)?.(data.result);
        this.replies.delete(data.id);
      } else {
        this.onMessage(data);
      }
    };
    this.worker.onerror = (event) => {
      event.preventDefault?.();
      this.onMessage({ type: 'crashed', reason: event.message ?? '' });
    };
  }

  async start() {
    // The comparison's zarn is given all its answers at once: it never waits, so it
    // needs no suspending.
    const suspending = this.kind === 'terminal' && !this.mailbox;
    const program = await compiledProgram(suspending ? 'zarn-async.wasm' : 'zarn.wasm');
    this.worker.postMessage({ type: 'start', kind: this.kind, program, suspending, shared: this.mailbox?.shared });
  }

  send(message) {
    if (this.mailbox) this.mailbox.send(message);
    else this.worker.postMessage(message);
  }

  // A message the worker answers: a question about a file of its folder ('bytes' or
  // 'pixels', given the file's name) or a file to add; a promise of the answer.
  ask(type, fields) {
    const id = this.nextId++;
    return new Promise((resolve) => {
      this.replies.set(id, resolve);
      this.send({ type, id, ...(typeof fields === 'string' ? { name: fields } : fields) });
    });
  }
}

// The terminal's zarn: its console bytes, whether it waits for a line, its end.
export class TerminalZarn {
  constructor({ onOutput, onFile, onState, onMemory }) {
    this.chunks = [];
    this.outputLength = 0;
    this.state = 'starting'; // starting, running, waiting, ended
    this.exitCode = null;
    this.linesSent = 0;
    this.waiters = [];
    this.worker = new ZarnWorker('terminal', (message) => {
      switch (message.type) {
        case 'output':
          this.chunks.push(message.bytes);
          this.outputLength += message.bytes.length;
          onOutput(message.bytes);
          break;
        case 'running':
          this.setState('running');
          break;
        case 'waiting':
          // Waiting counts only once the program has taken every line sent: otherwise
          // it is already on its way with the next one.
          if (message.taken === this.linesSent) this.setState('waiting');
          break;
        case 'ended':
          this.exitCode = message.code;
          this.setState('ended');
          break;
        case 'crashed':
        case 'failed':
          this.exitCode = null;
          this.failure = message.reason || 'the worker stopped';
          this.setState('ended');
          break;
        case 'file':
          onFile(message);
          break;
        case 'memory':
          onMemory();
          break;
      }
    });
    this.onState = onState;
    this.worker.start();
  }

  setState(state) {
    this.state = state;
    this.onState(state);
    if (state === 'waiting' || state === 'ended') {
      const waiters = this.waiters;
      this.waiters = [];
      for (const resolve of waiters) resolve();
    }
  }

  // Settles when the program waits for a line or has ended.
  done() {
    if (this.state === 'waiting' || this.state === 'ended') return Promise.resolve();
    return new Promise((resolve) => this.waiters.push(resolve));
  }

  line(bytes) {
    ++this.linesSent;
    if (this.state === 'waiting') this.setState('running');
    this.worker.send({ type: 'line', bytes });
  }

  interrupt() {
    this.worker.send({ type: 'interrupt' });
  }

  restart() {
    this.chunks = [];
    this.outputLength = 0;
    this.exitCode = null;
    this.setState('starting');
    this.worker.send({ type: 'run' });
  }

  // Every byte written to the console so far.
  output() {
    const all = new Uint8Array(this.outputLength);
    let at = 0;
    for (const chunk of this.chunks) {
      all.set(chunk, at);
      at += chunk.length;
    }
    this.chunks = [all];
    return all.slice();
  }

  // Files into zarn's folder, under the names asked for or, where a file has one already,
  // free names like them: a promise of { names, taken (the names asked for that were
  // taken), ok } (ok false: no memory for them; null when the worker could not take the
  // message).
  addFile(name, bytes) {
    return this.worker.ask('addFile', { name, bytes });
  }

  // A picture's inputs, [colour, grey], made by the picture worker.
  addPicture(inputs) {
    return this.worker.ask('addPicture', { inputs });
  }

  remove(name) {
    this.worker.send({ type: 'remove', name });
  }

  bytes(name) {
    return this.worker.ask('bytes', name);
  }

  pixels(name) {
    return this.worker.ask('pixels', name);
  }
}
