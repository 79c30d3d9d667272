// Stored names are bytes in the code page of the machine that made the archive: UTF-8 when
// they read as UTF-8, else Shift_JIS (the code page of most such archives), else each
// undecodable byte shown as %XX. Control characters and '%' in undecoded bytes are escaped
// too, so every name is one line and tells its bytes apart. '\' separates folders.
const utf8 = new TextDecoder('utf-8', { fatal: true });
const shiftJis = new TextDecoder('shift_jis', { fatal: true });

// Printable ASCII, most names in most archives, reads the same in every code page.
const isPlainByte = (byte) => byte >= 0x20 && byte < 0x7f;
const isPlainAscii = (bytes) => bytes.every(isPlainByte);
// One UTF-16 unit per byte, so a name's byte offsets are its offsets in the decoded run.
const singleByte = new TextDecoder('windows-1252');

const escaped = (byte) => '%' + byte.toString(16).toUpperCase().padStart(2, '0');
const escapeControls = (text) => text.replace(/[\u0000-\u001f\u007f]/g, (c) => escaped(c.charCodeAt(0)));

function tryDecode(decoder, bytes) {
  try {
    return decoder.decode(bytes);
  } catch {
    return null;
  }
}

// Valid UTF-8 sequences kept; every other byte, '%' and control characters as %XX.
function escapeBytes(bytes) {
  let out = '';
  for (let i = 0; i < bytes.length;) {
    const length = utf8SequenceLength(bytes, i);
    const byte = bytes[i];
    if (length === 0 || byte === 0x25 || byte < 0x20 || byte === 0x7f) {
      out += escaped(byte);
      i += 1;
    } else {
      out += utf8.decode(bytes.subarray(i, i + length));
      i += length;
    }
  }
  return out;
}

function utf8SequenceLength(bytes, i) {
  for (const length of [1, 2, 3, 4]) {
    if (i + length > bytes.length) break;
    if (tryDecode(utf8, bytes.subarray(i, i + length)) !== null) return length;
  }
  return 0;
}

// The name as text with '/' between folders.
function displayName(bytes) {
  if (isPlainAscii(bytes)) return utf8.decode(bytes).replaceAll('\\', '/');
  const text = tryDecode(utf8, bytes) ?? tryDecode(shiftJis, bytes);
  const shown = text === null ? escapeBytes(bytes) : escapeControls(text);
  return shown.replaceAll('\\', '/');
}

// Every name of the directory: `bytes` holds them one after another, ends[i] where name i
// ends. The run is decoded once and plain names are cut from it; only the others are decoded
// one by one.
export function displayNames(bytes, ends) {
  const run = singleByte.decode(bytes).replaceAll('\\', '/');
  const names = new Array(ends.length);
  let start = 0;
  for (let i = 0; i < ends.length; i++) {
    const end = ends[i];
    let plain = true;
    for (let at = start; plain && at < end; at++) plain = isPlainByte(bytes[at]);
    names[i] = plain ? run.slice(start, end) : displayName(bytes.subarray(start, end));
    start = end;
  }
  return names;
}
