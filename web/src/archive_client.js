// The page's side of the engine worker: one request at a time is answered, in order, so
// each reply is matched to its request by id.
import { displayNames } from './names.js';

export class ArchiveClient {
  constructor() {
    this.requests = new Map();
    this.nextId = 1;
    this.startWorker();
  }

  startWorker() {
    this.worker = new Worker('worker.js');
    this.worker.onmessage = (event) => this.receive(event.data);
  }

  // Stops the running work at once, even inside one large entry, which the engine would
  // otherwise finish first: the worker is ended, every pending request ends as cancelled, and
  // a fresh worker opens `file` again (no password: a typed one is not kept).
  restart(file, recover) {
    this.worker.terminate();
    for (const request of this.requests.values()) request.resolve({ type: 'done', cancelled: true });
    this.requests.clear();
    this.startWorker();
    return this.open(file, null, recover);
  }

  receive(message) {
    const request = this.requests.get(message.id);
    if (!request) return;
    switch (message.type) {
      case 'data': request.onData?.(message.index, message.bytes); break;
      case 'end': request.onEnd?.(message.index, message.ok, message.reason); break;
      case 'progress': request.onProgress?.(message.done, message.total); break;
      case 'salvaged': request.onSalvaged?.(message.index, message.status, message.lost); break;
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
  // | 'damaged', message, listing: { solid, encrypted, directoryDamaged, entries } } with the
  // names decoded. With recover a directory failing its CRC is used (directoryDamaged).
  async open(file, password = null, recover = false) {
    const reply = await this.send({ type: 'open', file, password, recover });
    if (reply.result !== 'opened') return reply;
    const { names, nameEnds, sizes, packedSizes, attributes, times, crcs, solid, encrypted, directoryDamaged } = reply.listing;
    const entries = displayNames(names, nameEnds).map((name, index) => ({
      index,
      name,
      size: sizes[index],
      packed_size: packedSizes[index],
      attributes: attributes[index],
      directory: (attributes[index] & 0x10) !== 0,
      filetime: times[index],  // a BigInt: 100 ns ticks need more digits than a Number holds
      crc32: crcs[index],
    }));
    return { result: reply.result, listing: { solid, encrypted, directoryDamaged, entries } };
  }

  // Decodes the entries in order; handlers get each entry's bytes (with deliver), its end
  // (ok, reason) and progress. With recover, damaged entries come whole with their lost bytes
  // zero-filled, and after the walk onSalvaged hears each entry's status ('ok', 'damaged',
  // 'uncertain', 'not written') and lost ranges [{ from, to, cause }]. Resolves to true when
  // the walk went through; rejects with an AbortError when a restart cut it short.
  async extract(indices, { deliver, recover = false, onData, onEnd, onSalvaged, onProgress }) {
    const reply = await this.send({ type: 'extract', indices, deliver, recover }, { onData, onEnd, onSalvaged, onProgress });
    if (reply.cancelled) throw new DOMException('cancelled', 'AbortError');
    return reply.completed;
  }
}
