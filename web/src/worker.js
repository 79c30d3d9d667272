// The engine's thread: holds the WebAssembly module and the open archive. The archive is the
// user's File mounted read-only, so each read of the engine becomes a slice of the File read
// then; the file is never loaded whole. Requests are handled one at a time, in order.
'use strict';
importScripts('kvx_engine.js');

const OPEN_RESULTS = ['opened', 'needs-password', 'wrong-password', 'not-an-archive', 'unreadable', 'damaged'];
const MOUNT = '/archive';
const PATH = MOUNT + '/input';
const PROGRESS_INTERVAL_MS = 100;

let engine = null;
let mounted = false;
let current = null;  // the running request: its id and the time of its last progress report

const ready = KvxEngine().then((module) => {
  module.kvx = {
    data(index, bytes) {
      const copy = bytes.slice();  // the view is into the module's memory, which moves on
      postMessage({ type: 'data', id: current.id, index, bytes: copy }, [copy.buffer]);
    },
    end(index, ok, reason) {
      postMessage({ type: 'end', id: current.id, index, ok, reason });
    },
    listing(columns) {
      current.listing = columns;
    },
    lost(index, from, to, cause) {
      (current.lost[index] ??= []).push({ from, to, cause });
    },
    salvaged(index, status) {
      postMessage({ type: 'salvaged', id: current.id, index, status, lost: current.lost[index] ?? [] });
    },
    progress(done, total) {
      const now = Date.now();
      if (now - current.reported < PROGRESS_INTERVAL_MS) return;
      current.reported = now;
      postMessage({ type: 'progress', id: current.id, done, total });
    },
  };
  module.FS.mkdir(MOUNT);
  module.WORKERFS.stream_ops.read = readSlice;
  engine = module;
});

// Each read of the archive is a slice of the File read into a fresh ArrayBuffer, copied into
// the module's memory and dropped. Those buffers live outside the script heap, which barely
// grows meanwhile, so without help the collector runs late and a 2 GiB test leaves most of a
// GiB of dead buffers resident. Allocating about as many short-lived bytes as were read
// fills the young generation at the same pace, and its collections free the dead buffers.
const reader = new FileReaderSync();
const NUDGE_BYTES = 1024;
let nudge = null;

function readSlice(stream, heap, offset, length, position) {
  const file = stream.node.contents;
  if (position >= file.size) return 0;
  const bytes = reader.readAsArrayBuffer(file.slice(position, position + length));
  heap.set(new Uint8Array(bytes), offset);
  for (let allocated = 0; allocated < bytes.byteLength; allocated += NUDGE_BYTES) nudge = new Array(NUDGE_BYTES / 8);
  return bytes.byteLength;
}

function mount(file) {
  const fs = engine.FS;
  if (mounted) fs.unmount(MOUNT);
  fs.mount(engine.WORKERFS, { blobs: [{ name: 'input', data: file }] }, MOUNT);
  mounted = true;
}

function withCString(text, use) {
  if (text === null || text === undefined) return use(0);
  const pointer = engine.allocateUTF8(text);
  try {
    return use(pointer);
  } finally {
    // The password leaves no copy in the module's memory.
    engine.HEAPU8.fill(0, pointer, pointer + new TextEncoder().encode(text).length);
    engine._free(pointer);
  }
}

function open({ id, file, password, recover }) {
  mount(file);
  current = { id, reported: 0 };  // checking a password decodes an entry, which reports progress
  const code = withCString(password, (pointer) => withCString(PATH, (path) => engine._kvx_open(path, pointer, recover ? 1 : 0)));
  const result = OPEN_RESULTS[code];
  const reply = { type: 'opened', id, result, message: engine.UTF8ToString(engine._kvx_message()) };
  if (result !== 'opened') return postMessage(reply);
  const flags = engine._malloc(4);
  engine._kvx_listing(flags);
  const { listing } = current;
  listing.solid = (engine.HEAP32[flags >> 2] & 1) !== 0;
  listing.encrypted = (engine.HEAP32[flags >> 2] & 2) !== 0;
  listing.directoryDamaged = (engine.HEAP32[flags >> 2] & 4) !== 0;
  engine._free(flags);
  reply.listing = listing;
  postMessage(reply, Object.values(listing).filter(ArrayBuffer.isView).map((column) => column.buffer));
}

function extract({ id, indices, deliver, recover }) {
  const bytes = indices.length * 4;
  const pointer = engine._malloc(Math.max(bytes, 4));
  engine.HEAP32.set(indices, pointer >> 2);
  current = { id, reported: 0, lost: {} };
  let completed;
  try {
    completed = engine._kvx_extract(pointer, indices.length, deliver ? 1 : 0, recover ? 1 : 0) === 1;
  } finally {
    engine._free(pointer);
  }
  postMessage({ type: 'done', id, completed });
}

onmessage = async (event) => {
  await ready;
  const request = event.data;
  if (request.type === 'open') open(request);
  else if (request.type === 'extract') extract(request);
};
