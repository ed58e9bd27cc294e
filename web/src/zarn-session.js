// One running zarn: the WebAssembly program over the page's terminal and its in-memory
// folder. Loading the module starts nothing; run() starts the program.
import createZarnModule from 'zarn-wasm-loader';

const encoder = new TextEncoder();

// The program is fetched and compiled once; the terminal's zarn and the palette
// comparison's zarn are two instances of it, so the second needs no network.
let compiled = null;
function compiledProgram() {
  compiled ??= fetch(new URL('zarn.wasm', document.baseURI))
    .then((response) => {
      if (!response.ok) throw new Error(`zarn.wasm: ${response.status}`);
      return response.arrayBuffer();
    })
    .then((bytes) => WebAssembly.compile(bytes));
  return compiled;
}

export class ZarnSession {
  // keys: a LineDiscipline-like source of lines (takeLine, interrupted);
  // onOutput(Uint8Array): console bytes as the program writes them;
  // onFileClosed(name): a file the program created is complete.
  static async create({ lines, onOutput = () => {}, onFileClosed = () => {} }) {
    const session = new ZarnSession();
    session.lines = lines;
    session.onOutput = onOutput;
    session.onFileClosed = onFileClosed;
    session.module = await createZarnModule({
      instantiateWasm: (imports, receive) => {
        compiledProgram()
          .then((program) => WebAssembly.instantiate(program, imports).then((instance) => receive(instance, program)));
        return {};
      },
      zarnPageSide: {
        readLine: (buffer, capacity) => session.readLine(buffer, capacity),
        write: (bytes) => session.written(bytes),
        fileClosed: (name) => session.onFileClosed(name),
      },
    });
    return session;
  }

  constructor() {
    this.state = 'idle'; // idle, running, waiting (for a line), ended
    this.exitCode = null;
    this.chunks = [];
    this.outputLength = 0;
    this.waiters = [];
    this.pendingRead = null;
  }

  run() {
    this.state = 'running';
    this.chunks = [];
    this.outputLength = 0;
    this.finished = this.module.ccall('zarn_run', 'number', [], [], { async: true }).then(
      (code) => {
        this.exitCode = code;
        this.settle('ended');
        return code;
      },
      (error) => {
        // The program itself failed (it cannot, but a page must not hang if it did).
        this.error = error;
        this.settle('ended');
        return null;
      },
    );
    return this.finished;
  }

  written(bytes) {
    this.chunks.push(bytes);
    this.outputLength += bytes.length;
    this.onOutput(bytes);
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

  settle(state) {
    this.state = state;
    const waiters = this.waiters;
    this.waiters = [];
    for (const resolve of waiters) resolve();
  }

  // Settles when the program waits for a line or has ended.
  done() {
    if (this.state === 'waiting' || this.state === 'ended') return Promise.resolve();
    return new Promise((resolve) => this.waiters.push(resolve));
  }

  readLine(buffer, capacity) {
    return new Promise((resolve) => {
      this.pendingRead = { buffer, capacity, resolve };
      if (!this.deliver()) this.settle('waiting');
    });
  }

  // Hands the next typed line to a waiting read; false when there is nothing to hand.
  deliver() {
    const read = this.pendingRead;
    if (!read) return false;
    let count;
    if (this.lines.interrupted) {
      count = -1;
    } else {
      const line = this.lines.takeLine();
      if (line === undefined) return false;
      count = Math.min(line.length, read.capacity);
      this.module.HEAPU8.set(line.subarray(0, count), read.buffer);
    }
    this.pendingRead = null;
    this.state = 'running';
    read.resolve(count);
    return true;
  }

  // Called after keys were typed: a waiting program takes its line.
  keysTyped() {
    this.deliver();
  }

  withName(name, action) {
    const bytes = encoder.encode(name + '\0');
    const pointer = this.module._malloc(bytes.length);
    this.module.HEAPU8.set(bytes, pointer);
    try {
      return action(pointer);
    } finally {
      this.module._free(pointer);
    }
  }

  addFile(name, bytes) {
    const data = this.module._malloc(Math.max(bytes.length, 1));
    this.module.HEAPU8.set(bytes, data);
    try {
      this.withName(name, (pointer) => this.module._zarn_add_file(pointer, data, bytes.length));
    } finally {
      this.module._free(data);
    }
  }

  removeFile(name) {
    this.withName(name, (pointer) => this.module._zarn_remove_file(pointer));
  }

  fileBytes(name) {
    return this.withName(name, (pointer) => {
      const size = this.module._zarn_file_size(pointer);
      if (size < 0) return null;
      const block = this.module._zarn_file_block_size();
      const bytes = new Uint8Array(size);
      for (let at = 0, index = 0; at < size; at += block, ++index) {
        const start = this.module._zarn_file_block(pointer, index);
        bytes.set(this.module.HEAPU8.subarray(start, start + Math.min(block, size - at)), at);
      }
      return bytes;
    });
  }
}
