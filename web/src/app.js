// The page: choose or drop an archive, list it, preview, download and test its entries.
import { ArchiveClient } from './archive_client.js';
import { buildTree, entriesUnder, visibleRows } from './tree.js';
import { ListingView } from './listing_view.js';
import { canWriteFolders, downloadZip, entryBlob, saveBlob, saveIntoFolder } from './downloads.js';
import { formatSize } from './format.js';

const $ = (id) => document.getElementById(id);
const client = new ArchiveClient();
const state = {
  file: null,
  listing: null,
  root: null,
  selected: new Set(),  // entry indices
  collapsed: new Set(),  // folder paths
  sort: { key: 'name', descending: false },
  filter: '',
  cancelled: false,
  busy: false,
  restartable: false,  // opened without a typed password, so the worker can be restarted
  recoverOpen: false,  // opened with a directory failing its CRC allowed
};

const PREVIEW_TEXT_BYTES = 1 << 20;
const PREVIEW_IMAGE_BYTES = 64 << 20;
const IMAGE_TYPES = { png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg', gif: 'image/gif',
  webp: 'image/webp', bmp: 'image/bmp', ico: 'image/x-icon', svg: 'image/svg+xml', avif: 'image/avif' };
const TEXT_EXTENSIONS = new Set(['txt', 'md', 'csv', 'log', 'ini', 'cfg', 'json', 'xml', 'html', 'htm',
  'css', 'js', 'c', 'h', 'cpp', 'hpp', 'py', 'sh', 'bat', 'yml', 'yaml', 'toml', 'nfo', 'diz', '']);

const view = new ListingView($('rows'), {
  isSelected: (node) => (node.folder ? state.selected.size > 0 && entriesUnder(node).every((i) => state.selected.has(i)) : state.selected.has(node.entry.index)),
  isCollapsed: (node) => state.collapsed.has(node.path),
  toggleFolder(node) {
    state.collapsed.has(node.path) ? state.collapsed.delete(node.path) : state.collapsed.add(node.path);
    refresh();
  },
  toggleSelect(node) {
    const indices = node.folder ? entriesUnder(node) : [node.entry.index];
    const select = !indices.every((i) => state.selected.has(i));
    for (const i of indices) select ? state.selected.add(i) : state.selected.delete(i);
    refresh();
  },
  open: (node) => preview(node.entry),
});

function setStatus(text, kind = '') {
  $('status').textContent = text;
  $('status').className = kind;
}

function refresh() {
  view.show(visibleRows(state.root, state));
  $('download-selected').disabled = state.selected.size === 0 || state.busy;
  $('download-selected').textContent = state.selected.size ? `Download selected (${state.selected.size})` : 'Download selected';
  for (const button of document.querySelectorAll('.sort')) {
    const active = button.dataset.key === state.sort.key;
    button.setAttribute('aria-sort', active ? (state.sort.descending ? 'descending' : 'ascending') : 'none');
  }
}

// --- opening --------------------------------------------------------------------------------

const FAILURES = {
  'not-an-archive': (name) => `“${name}” is not a KVX archive, nor a self-extractor holding one.`,
  unreadable: (name, why) => `“${name}” could not be read (${why}).`,
  damaged: (name, why) => `“${name}” is a damaged KVX archive: ${why}.`,
};

// With recover, a directory that fails its CRC is used as it reads; a damaged archive first
// gets the plain open, and the offer to open it so.
async function openFile(file, recover = false) {
  state.file = file;
  state.recoverOpen = recover;
  $('archive').hidden = true;
  $('recover-open').hidden = true;
  setStatus(`Opening “${file.name}”…`);
  let reply = await client.open(file, null, recover);
  state.restartable = reply.result === 'opened';
  if (reply.result === 'needs-password') reply = await askPassword(file, recover);
  if (!reply) return setStatus(`“${file.name}” needs a password; none was given.`, 'error');
  if (reply.result !== 'opened') {
    setStatus(FAILURES[reply.result](file.name, reply.message), 'error');
    $('recover-open').hidden = reply.result !== 'damaged' || recover;
    return;
  }
  show(file, reply.listing);
  if (reply.listing.directoryDamaged) {
    $('recover').checked = true;
    setStatus(`“${file.name}”: its directory fails its check; it is used as it reads, and each entry is checked by its own CRC.`, 'error');
  }
}

// Asks until the password opens the archive or the user gives up; the password is handed to
// the worker and not kept.
function askPassword(file, recover) {
  const dialog = $('password-dialog');
  const input = $('password');
  $('password-text').textContent = `“${file.name}” is encrypted. Type its password.`;
  $('password-error').textContent = '';
  input.value = '';
  dialog.showModal();
  return new Promise((resolve) => {
    const form = $('password-form');
    form.onsubmit = async (event) => {
      event.preventDefault();
      if (event.submitter?.value === 'cancel') {
        input.value = '';
        dialog.close();
        return resolve(null);
      }
      const password = input.value;
      input.value = '';
      $('password-error').textContent = 'Checking…';
      const reply = await client.open(file, password, recover);
      if (reply.result === 'wrong-password') {
        $('password-error').textContent = 'Wrong password. Try again.';
        input.focus();
        return;
      }
      dialog.close();
      resolve(reply);
    };
    dialog.oncancel = () => resolve(null);
  });
}

function show(file, listing) {
  state.listing = listing;
  state.root = buildTree(listing.entries);
  state.selected.clear();
  state.collapsed.clear();
  state.filter = $('filter').value = '';
  view.marks.clear();
  view.encrypted = listing.encrypted;
  const files = listing.entries.filter((e) => !e.directory);
  const size = files.reduce((sum, e) => sum + e.size, 0);
  const packed = files.reduce((sum, e) => sum + e.packed_size, 0);
  $('archive-name').textContent = file.name;
  $('archive-facts').textContent = [
    `${files.length} file${files.length === 1 ? '' : 's'}`,
    `${formatSize(size)} bytes (${formatSize(packed)} packed)`,
    listing.solid ? 'solid' : '',
    listing.encrypted ? 'encrypted' : '',
  ].filter(Boolean).join(' · ');
  $('archive').hidden = false;
  $('save-folder').hidden = !canWriteFolders();
  setStatus(`Opened “${file.name}”.`);
  refresh();
  $('rows').focus();
}

// --- work with progress and cancel ----------------------------------------------------------

async function work(label, task) {
  if (state.busy) return;
  state.busy = true;
  state.cancelled = false;
  $('work').hidden = false;
  $('work-text').textContent = label;
  $('progress').value = 0;
  for (const button of document.querySelectorAll('.toolbar button')) button.disabled = true;
  try {
    await task((done, total) => { $('progress').value = total ? done / total : 1; });
  } catch (error) {
    if (error.name !== 'AbortError') setStatus(`${label} failed: ${error.message}`, 'error');
  } finally {
    state.busy = false;
    $('work').hidden = true;
    for (const button of document.querySelectorAll('.toolbar button')) button.disabled = false;
    refresh();
  }
}

// Damaged entries met on the way are marked in the listing and named in the status. With
// recovery on, the engine's account of what an entry lost replaces its first outcome.
function damageReport() {
  const damaged = [];
  const positions = new Map();  // entry index -> its line in `damaged`
  const note = (index, why) => {
    const line = `${state.listing.entries[index].name} (${why})`;
    if (positions.has(index)) damaged[positions.get(index)] = line;
    else positions.set(index, damaged.push(line) - 1);
  };
  const report = (index, ok, reason) => {
    view.marks.set(index, { ok, reason });
    if (!ok) note(index, reason);
  };
  const salvaged = (index, status, lost) => {
    if (status === 'ok') return;
    const why = recoveryText(state.listing.entries[index], status, lost);
    view.marks.set(index, { ok: false, label: status === 'damaged' ? 'recovered' : status, reason: why });
    note(index, why);
  };
  return { recover: $('recover').checked, report, salvaged, damaged };
}

// "recovered, 4,096 of 65,536 bytes lost, zero-filled: bytes 8,192–12,288 (damaged block: …)".
function recoveryText(entry, status, lost) {
  if (status === 'uncertain') return 'every block decoded but the CRC-32 fails; its blocks are suspect';
  if (status !== 'damaged') return status;
  const bytes = lost.reduce((sum, range) => sum + range.to - range.from, 0);
  const ranges = lost.map((range) => `bytes ${formatSize(range.from)}–${formatSize(range.to)} (${range.cause})`);
  return `recovered, ${formatSize(bytes)} of ${formatSize(entry.size)} bytes lost, zero-filled: ${ranges.join(', ')}`;
}

function selectedEntries(all) {
  const entries = state.listing.entries;
  return all ? entries : entries.filter((e) => state.selected.has(e.index));
}

const zipName = () => state.file.name.replace(/\.[^.]*$/, '') + '.zip';

function finish(action, damaged, cancelled) {
  if (cancelled) setStatus(`${action}: cancelled.`);
  else if (damaged.length) setStatus(`${action}: ${damaged.length} damaged — ${damaged.join('; ')}.`, 'error');
  else setStatus(`${action}: done.`);
}

function downloadEntries(all) {
  const entries = selectedEntries(all);
  if (entries.length === 1 && !entries[0].directory) return downloadOne(entries[0]);
  return work('Making the .zip', async (progress) => {
    const account = damageReport();
    await downloadZip(client, entries, zipName(), { account, progress, cancelled: () => state.cancelled });
    finish('Download', account.damaged, state.cancelled);
  });
}

function downloadOne(entry) {
  return work(`Extracting ${entry.name}`, async () => {
    const account = damageReport();
    const blob = await entryBlob(client, entry, account).catch((error) => {
      if (!state.cancelled) throw error;
    });
    if (blob) saveBlob(blob, entry.name.split('/').pop());
    finish('Download', account.damaged, state.cancelled);
  });
}

function saveFolder() {
  return work('Saving into the folder', async (progress) => {
    const account = damageReport();
    const entries = selectedEntries(state.selected.size === 0);
    await saveIntoFolder(client, entries, { account, progress, cancelled: () => state.cancelled });
    finish('Saving', account.damaged, state.cancelled);
  });
}

// Decodes every file and checks it, a batch at a time so that a cancel takes effect soon.
function testArchive() {
  return work('Testing', async (progress) => {
    const { recover, report, salvaged, damaged } = damageReport();
    const files = state.listing.entries.filter((e) => !e.directory);
    const total = files.reduce((sum, e) => sum + e.size, 0);
    let done = 0;
    let tested = 0;
    for (let start = 0; start < files.length && !state.cancelled;) {
      let end = start;
      let bytes = 0;
      while (end < files.length && (end === start || bytes + files[end].size <= 8 << 20) && end - start < 512) bytes += files[end++].size;
      const batch = files.slice(start, end);
      try {
        await client.extract(batch.map((e) => e.index), {
          deliver: false,
          recover,
          onSalvaged: salvaged,
          onEnd: (index, ok, reason) => { report(index, ok, reason); tested++; },
          onProgress: (part) => progress(done + part, total),
        });
      } catch (error) {
        if (error.name === 'AbortError') break;
        throw error;
      }
      done += bytes;
      progress(done, total);
      view.render();
      start = end;
    }
    if (state.cancelled) setStatus(`Test: cancelled after ${tested} of ${files.length} files.`);
    else if (damaged.length) setStatus(`Tested ${files.length} files: ${damaged.length} damaged — ${damaged.join('; ')}.`, 'error');
    else setStatus(`Tested ${files.length} files: all OK.`);
  });
}

// --- preview --------------------------------------------------------------------------------

async function preview(entry) {
  if (state.busy) return;
  const extension = entry.name.includes('.') ? entry.name.split('.').pop().toLowerCase() : '';
  const imageType = IMAGE_TYPES[extension];
  const dialog = $('preview');
  const text = $('preview-text');
  const image = $('preview-image');
  $('preview-title').textContent = entry.name;
  $('preview-note').textContent = '';
  text.hidden = image.hidden = true;
  $('preview-download').onclick = () => downloadOne(entry);
  if (image.src) URL.revokeObjectURL(image.src);
  image.removeAttribute('src');
  dialog.showModal();
  if (imageType && entry.size > PREVIEW_IMAGE_BYTES) {
    $('preview-note').textContent = 'This image is too large to preview; download it instead.';
    return;
  }
  $('preview-note').textContent = 'Extracting…';
  const account = damageReport();
  const blob = await entryBlob(client, entry, account);
  $('preview-note').textContent = account.damaged.length ? `Damaged: ${account.damaged.join('; ')}` : '';
  if (imageType) {
    image.src = URL.createObjectURL(new Blob([blob], { type: imageType }));
    image.alt = entry.name;
    image.hidden = false;
    return;
  }
  const head = new Uint8Array(await blob.slice(0, PREVIEW_TEXT_BYTES).arrayBuffer());
  if (!TEXT_EXTENSIONS.has(extension) && looksBinary(head)) {
    $('preview-note').textContent += ' No preview for this kind of file; download it instead.';
    return;
  }
  text.textContent = decodeText(head);
  text.hidden = false;
  if (entry.size > PREVIEW_TEXT_BYTES) $('preview-note').textContent += ` Showing the first ${formatSize(PREVIEW_TEXT_BYTES)} bytes.`;
}

function looksBinary(bytes) {
  return bytes.subarray(0, 4096).some((b) => b === 0);
}

function decodeText(bytes) {
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    try {
      return new TextDecoder('shift_jis', { fatal: true }).decode(bytes);
    } catch {
      return new TextDecoder('windows-1252').decode(bytes);
    }
  }
}

// --- wiring -----------------------------------------------------------------------------------

$('pick').addEventListener('change', () => {
  if ($('pick').files[0]) openFile($('pick').files[0]);
});
const drop = $('drop');
for (const type of ['dragenter', 'dragover']) {
  document.addEventListener(type, (event) => {
    event.preventDefault();
    drop.classList.add('dragging');
  });
}
document.addEventListener('dragleave', () => drop.classList.remove('dragging'));
document.addEventListener('drop', (event) => {
  event.preventDefault();
  drop.classList.remove('dragging');
  const file = event.dataTransfer.files[0];
  if (file) openFile(file);
});
$('filter').addEventListener('input', () => {
  state.filter = $('filter').value.trim();
  refresh();
});
for (const button of document.querySelectorAll('.sort')) {
  button.addEventListener('click', () => {
    const key = button.dataset.key;
    state.sort = { key, descending: state.sort.key === key ? !state.sort.descending : key !== 'name' };
    refresh();
  });
}
$('select-all').addEventListener('change', () => {
  state.selected = new Set($('select-all').checked ? state.listing.entries.map((e) => e.index) : []);
  refresh();
});
$('download-selected').addEventListener('click', () => downloadEntries(false));
$('download-all').addEventListener('click', () => downloadEntries(true));
$('save-folder').addEventListener('click', saveFolder);
$('test').addEventListener('click', testArchive);
$('recover-open').addEventListener('click', () => openFile(state.file, true));
// The work stops between entries; where the archive opens again without a password, the
// worker is restarted so that it stops at once, even inside one large entry.
$('cancel').addEventListener('click', async () => {
  state.cancelled = true;
  if (!state.restartable || !state.busy) return;
  const reply = await client.restart(state.file, state.recoverOpen);
  if (reply.result !== 'opened') setStatus(FAILURES[reply.result]?.(state.file.name, reply.message) ?? reply.result, 'error');
});
$('preview-close').addEventListener('click', () => $('preview').close());
