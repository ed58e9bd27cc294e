// Messages from the page to a worker that may be waiting inside the program: a worker
// that waits for a typed line cannot take a posted message (its event loop does not run
// until the program returns), so the page writes each message into memory both share,
// a chunk at a time, and wakes the worker with Atomics.notify. The worker answers every
// chunk it took with a posted { type: 'taken' }, which the page's event loop receives,
// and the page then writes the next one. Outside the program, the worker drains the
// mailbox when a { type: 'poke' } arrives.
//
// A message is a plain object whose fields are JSON values or Uint8Arrays.

const CONTROL_WORDS = 4; // written, chunk length, last chunk of a message, taken
const WRITTEN = 0;
const LENGTH = 1;
const LAST = 2;
const TAKEN = 3;
export const CHUNK = 1 << 20;

const encoder = new TextEncoder();
const decoder = new TextDecoder();

// A message as bytes: a 4-byte length, the JSON with each Uint8Array replaced by
// { $bytes: index }, then the byte arrays one after another.
export function encodeMessage(message) {
  const parts = [];
  const json = JSON.stringify(message, (key, value) => {
    if (value instanceof Uint8Array) {
      parts.push(value);
      return { $bytes: parts.length - 1, length: value.length };
    }
    return value;
  });
  const head = encoder.encode(json);
  const total = 4 + head.length + parts.reduce((sum, part) => sum + part.length, 0);
  const bytes = new Uint8Array(total);
  new DataView(bytes.buffer).setUint32(0, head.length, true);
  bytes.set(head, 4);
  let at = 4 + head.length;
  for (const part of parts) {
    bytes.set(part, at);
    at += part.length;
  }
  return bytes;
}

export function decodeMessage(bytes) {
  const length = new DataView(bytes.buffer, bytes.byteOffset).getUint32(0, true);
  const json = decoder.decode(bytes.subarray(4, 4 + length));
  let at = 4 + length;
  return JSON.parse(json, (key, value) => {
    if (value && typeof value === 'object' && '$bytes' in value) {
      const part = bytes.subarray(at, at + value.length);
      at += value.length;
      return part;
    }
    return value;
  });
}

// The page's end.
export class MailboxSender {
  constructor(worker) {
    this.worker = worker;
    this.shared = new SharedArrayBuffer(CONTROL_WORDS * 4 + CHUNK);
    this.control = new Int32Array(this.shared, 0, CONTROL_WORDS);
    this.data = new Uint8Array(this.shared, CONTROL_WORDS * 4);
    this.queue = []; // encoded messages not sent whole yet
    this.offset = 0; // how much of the first of them is sent
    this.inFlight = false;
  }

  send(message) {
    this.queue.push(encodeMessage(message));
    this.pump();
  }

  // The worker took the last chunk.
  taken() {
    this.inFlight = false;
    this.pump();
  }

  pump() {
    if (this.inFlight || !this.queue.length) return;
    const bytes = this.queue[0];
    const chunk = bytes.subarray(this.offset, this.offset + CHUNK);
    this.offset += chunk.length;
    const last = this.offset >= bytes.length;
    if (last) {
      this.queue.shift();
      this.offset = 0;
    }
    this.data.set(chunk);
    Atomics.store(this.control, LENGTH, chunk.length);
    Atomics.store(this.control, LAST, last ? 1 : 0);
    this.inFlight = true;
    Atomics.add(this.control, WRITTEN, 1);
    Atomics.notify(this.control, WRITTEN);
    this.worker.postMessage({ type: 'poke' });
  }
}

// The worker's end.
export class MailboxReceiver {
  constructor(shared) {
    this.control = new Int32Array(shared, 0, CONTROL_WORDS);
    this.data = new Uint8Array(shared, CONTROL_WORDS * 4);
    this.parts = [];
  }

  // The next whole message; undefined when none is there and `wait` is false.
  receive(wait) {
    for (;;) {
      const written = Atomics.load(this.control, WRITTEN);
      if (written === Atomics.load(this.control, TAKEN)) {
        if (!wait) return undefined;
        Atomics.wait(this.control, WRITTEN, written);
        continue;
      }
      const length = Atomics.load(this.control, LENGTH);
      const last = Atomics.load(this.control, LAST) === 1;
      this.parts.push(this.data.slice(0, length));
      Atomics.store(this.control, TAKEN, written);
      postMessage({ type: 'taken' });
      if (last) {
        const parts = this.parts;
        this.parts = [];
        return decodeMessage(parts.length === 1 ? parts[0] : concat(parts));
      }
    }
  }
}

function concat(parts) {
  const all = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  let at = 0;
  for (const part of parts) {
    all.set(part, at);
    at += part.length;
  }
  return all;
}
