// Stored names are bytes in the code page of the machine that made the archive: UTF-8 when
// they read as UTF-8, else Shift_JIS (the code page of most such archives), else each
// undecodable byte shown as %XX. Control characters and '%' in undecoded bytes are escaped
// too, so every name is one line and tells its bytes apart. '\' separates folders.
const utf8 = new TextDecoder('utf-8', { fatal: true });
const shiftJis = new TextDecoder('shift_jis', { fatal: true });

const hexValue = (code) => (code <= 0x39 ? code - 0x30 : code - 0x57);  // '0'-'9', 'a'-'f'

export function hexToBytes(hex) {
  const bytes = new Uint8Array(hex.length / 2);
  for (let i = 0; i < bytes.length; i++) {
    bytes[i] = hexValue(hex.charCodeAt(2 * i)) << 4 | hexValue(hex.charCodeAt(2 * i + 1));
  }
  return bytes;
}

// Printable ASCII, most names in most archives, reads the same in every code page.
const isPlainAscii = (bytes) => bytes.every((b) => b >= 0x20 && b < 0x7f);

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
export function displayName(bytes) {
  if (isPlainAscii(bytes)) return utf8.decode(bytes).replaceAll('\\', '/');
  const text = tryDecode(utf8, bytes) ?? tryDecode(shiftJis, bytes);
  const shown = text === null ? escapeBytes(bytes) : escapeControls(text);
  return shown.replaceAll('\\', '/');
}
