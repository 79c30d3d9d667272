// Entries leave the page as files: one file as itself, several as a .zip made as the bytes
// come (client-zip), or written into a folder the user picks where the browser offers one.
// Entries are asked from the worker one at a time, so at most one entry's bytes are on their
// way at once; a damaged entry is reported and its bytes, as far as they decoded, kept (with
// recovery: at full size, lost bytes zero-filled).
import { makeZip } from './vendor/client-zip.js';
import { timeAsDate } from './format.js';

// A stream of one entry's bytes; `account` ({ recover, report, salvaged }) hears how it
// ended: report(index, ok, reason), and with recover salvaged(index, status, lost).
function entryStream(client, entry, account, onProgress) {
  return new ReadableStream({
    start(controller) {
      client.extract([entry.index], {
        deliver: true,
        recover: account.recover,
        onData: (_, bytes) => controller.enqueue(bytes),
        onEnd: account.report,
        onSalvaged: account.salvaged,
        onProgress,
      }).then(() => controller.close(), (error) => controller.error(error));
    },
  });
}

export function saveBlob(blob, name) {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

export async function entryBlob(client, entry, account) {
  return new Response(entryStream(client, entry, account)).blob();
}

// The entries (files and folders) in archive order, as one .zip named `zipName`. A cancel
// stops the work (within the entry in hand, or before the next) and nothing is downloaded.
export async function downloadZip(client, entries, zipName, { account, progress, cancelled }) {
  let done = 0;
  const total = entries.reduce((sum, entry) => sum + entry.size, 0);
  async function* files() {
    for (const entry of entries) {
      if (cancelled()) return;
      if (entry.directory) {
        yield { name: entry.name.replace(/\/?$/, '/'), lastModified: timeAsDate(entry.filetime) };
        continue;
      }
      const before = done;
      yield {
        name: entry.name,
        lastModified: timeAsDate(entry.filetime),
        input: entryStream(client, entry, account, (part) => progress(before + part, total)),
      };
      done += entry.size;
      progress(done, total);
    }
  }
  // The browser keeps a large blob on disk, not in the tab's memory, and hands it to its own
  // download, which works the same in every browser.
  let zip;
  try {
    zip = await new Response(makeZip(files())).blob();
  } catch (error) {
    if (cancelled()) return;  // the entry in hand was cut short
    throw error;
  }
  if (!cancelled()) saveBlob(zip, zipName);
}

export const canWriteFolders = () => typeof window.showDirectoryPicker === 'function';

// Writes the entries under a folder the user picks, folders made as the paths need them.
export async function saveIntoFolder(client, entries, { account, progress, cancelled }) {
  const root = await window.showDirectoryPicker({ mode: 'readwrite' });
  const total = entries.reduce((sum, entry) => sum + entry.size, 0);
  let done = 0;
  for (const entry of entries) {
    if (cancelled()) break;
    const parts = entry.name.split('/').filter((part) => part && part !== '.' && part !== '..');
    const leaf = entry.directory ? null : parts.pop();
    let folder = root;
    for (const part of parts) folder = await folder.getDirectoryHandle(part, { create: true });
    if (leaf) {
      const file = await folder.getFileHandle(leaf, { create: true });
      const before = done;
      try {
        await entryStream(client, entry, account, (part) => progress(before + part, total)).pipeTo(await file.createWritable());
      } catch (error) {
        if (cancelled()) break;  // the entry was cut short and its writable aborted: no part stays
        throw error;
      }
    }
    done += entry.size;
    progress(done, total);
  }
}
