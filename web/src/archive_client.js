// The page's side of the engine worker: one request at a time is answered, in order, so
// each reply is matched to its request by id.
import { displayName, hexToBytes } from './names.js';

export class ArchiveClient {
  constructor() {
    this.worker = new Worker('worker.js');
    this.worker.onmessage = (event) => this.receive(event.data);
    this.requests = new Map();
    this.nextId = 1;
  }

  receive(message) {
    const request = this.requests.get(message.id);
    if (!request) return;
    switch (message.type) {
      case 'data': request.onData?.(message.index, message.bytes); break;
      case 'end': request.onEnd?.(message.index, message.ok, message.reason); break;
      case 'progress': request.onProgress?.(message.done, message.total); break;
      default:  // 'opened' and 'done' end the request
        this.requests.delete(message.id);
        request.resolve(message);
    }
  }

  send(message, handlers = {}) {
    const id = this.nextId++;
    return new Promise((resolve) => {
      this.requests.set(id, { ...handlers, resolve });
      this.worker.postMessage({ ...message, id });
    });
  }

  // { result: 'opened' | 'needs-password' | 'wrong-password' | 'not-an-archive' | 'unreadable'
  // | 'damaged', message, listing } with the listing's names decoded.
  async open(file, password = null) {
    const reply = await this.send({ type: 'open', file, password });
    if (reply.result !== 'opened') return reply;
    const listing = JSON.parse(reply.listing);
    listing.entries.forEach((entry, index) => {
      entry.index = index;
      entry.name = displayName(hexToBytes(entry.name_hex));
      entry.directory = (entry.attributes & 0x10) !== 0;
    });
    return { result: reply.result, listing };
  }

  // Decodes the entries in order; handlers get each entry's bytes (with deliver), its end
  // (ok, reason) and progress. Resolves to true when the walk went through.
  async extract(indices, { deliver, onData, onEnd, onProgress }) {
    const reply = await this.send({ type: 'extract', indices, deliver }, { onData, onEnd, onProgress });
    return reply.completed;
  }
}
