// Drives the page the way a user does: picks a file, answers the password prompt, reads the
// listing row by row (scrolling, as only the rows in sight exist), presses the buttons, and
// catches the downloads the page starts.
import { mkdtempSync, readdirSync, renameSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

export class PageDriver {
  static async start(browser, origin, viewport = { width: 1200, height: 900 }) {
    const page = await browser.newPage();
    await page.setViewport(viewport);
    const driver = new PageDriver(page);
    page.on('request', (request) => driver.requests.push(request.url()));
    page.on('pageerror', (error) => driver.errors.push(error.message));
    const downloads = mkdtempSync(path.join(tmpdir(), 'kvx-downloads-'));
    driver.downloads = downloads;
    driver.cdp = await page.createCDPSession();
    await driver.cdp.send('Browser.setDownloadBehavior', { behavior: 'allowAndName', downloadPath: downloads, eventsEnabled: true });
    driver.cdp.on('Browser.downloadWillBegin', (event) => { driver.names.set(event.guid, event.suggestedFilename); });
    driver.cdp.on('Browser.downloadProgress', (event) => {
      if (event.state === 'completed') driver.finished.push(event.guid);
    });
    await page.goto(origin + '/index.html', { waitUntil: 'networkidle0' });
    return driver;
  }

  constructor(page) {
    this.page = page;
    this.requests = [];
    this.errors = [];
    this.names = new Map();
    this.finished = [];
  }

  async pick(file) {
    const input = await this.page.$('#pick');
    await input.uploadFile(file);
  }

  // Picks the archive and waits until it is listed, a password is asked, or an error shows.
  async open(file) {
    await this.page.evaluate(() => { document.getElementById('status').textContent = ''; });
    await this.pick(file);
    return this.settle();
  }

  async settle() {
    await this.page.waitForFunction(() => {
      const status = document.getElementById('status');
      return !document.getElementById('archive').hidden || document.getElementById('password-dialog').open ||
        status.classList.contains('error');
    }, { timeout: 20000 });
    return this.page.evaluate(() => ({
      listed: !document.getElementById('archive').hidden,
      asked: document.getElementById('password-dialog').open,
      status: document.getElementById('status').textContent,
      facts: document.getElementById('archive-facts').textContent,
    }));
  }

  // Types a password into the open prompt; answers how the page took it.
  async answerPassword(password) {
    await this.page.evaluate(() => { document.getElementById('password-error').textContent = ''; });
    await this.page.type('#password', password);
    await this.page.click('#password-form button[value="ok"]');
    await this.page.waitForFunction(() => !document.getElementById('password-dialog').open ||
      /Wrong/.test(document.getElementById('password-error').textContent), { timeout: 20000 });
    return this.page.evaluate(() => ({
      open: document.getElementById('password-dialog').open,
      error: document.getElementById('password-error').textContent,
      typed: document.getElementById('password').value,
    }));
  }

  // Every row of the listing: { index, path, folder, size, packed, date, marks }.
  async rows() {
    const seen = new Map();
    for (let top = 0; ; ) {
      const { rows, more } = await this.page.evaluate((scrollTo) => {
        const list = document.getElementById('rows');
        list.scrollTop = scrollTo;
        list.dispatchEvent(new Event('scroll'));
        const text = (row, cls) => row.querySelector(cls).textContent;
        return {
          rows: [...list.querySelectorAll('.entry')].map((row) => ({
            top: parseFloat(row.style.top),
            index: row.dataset.index === undefined ? null : Number(row.dataset.index),
            path: row.dataset.path,
            folder: row.classList.contains('folder'),
            size: text(row, '.c-size'),
            packed: text(row, '.c-packed'),
            date: text(row, '.c-date'),
            marks: [...row.querySelectorAll('.badge')].map((b) => b.textContent),
          })),
          more: list.scrollTop + list.clientHeight < list.scrollHeight - 1 ? list.scrollTop + list.clientHeight : null,
        };
      }, top);
      for (const row of rows) seen.set(row.top, row);
      if (more === null) break;
      top = more;
    }
    return [...seen.values()].sort((a, b) => a.top - b.top);
  }

  async click(selector) {
    await this.page.click(selector);
  }

  // Waits for the page's next download and moves it to `target`-named file; returns its path.
  async download(start) {
    const before = this.finished.length;
    await start();
    await this.page.waitForFunction(() => document.getElementById('work').hidden, { timeout: 60000 });
    const deadline = Date.now() + 30000;
    while (this.finished.length === before) {
      if (Date.now() > deadline) throw new Error('no download finished');
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    const guid = this.finished[this.finished.length - 1];
    const named = path.join(this.downloads, `${readdirSync(this.downloads).length}-${this.names.get(guid)}`);
    renameSync(path.join(this.downloads, guid), named);
    return named;
  }

  // Presses Cancel the moment the worker first reports progress, so the work is cancelled
  // while its first entry is being decoded.
  async cancelOnFirstProgress() {
    await this.page.evaluate(async () => {
      const { ArchiveClient } = await import('./archive_client.js');
      const receive = ArchiveClient.prototype.receive;
      let pressed = false;
      ArchiveClient.prototype.receive = function (message) {
        if (message.type === 'progress' && !pressed) {
          pressed = true;
          document.getElementById('cancel').click();
        }
        return receive.call(this, message);
      };
    });
  }

  // Stands in for the browser's folder picker: the page writes into a folder kept in memory.
  // Call before opening the archive, as the page offers the button only where a picker exists.
  async stubFolderPicker() {
    await this.page.evaluate(() => {
      const saved = new Map();  // path -> the file's chunks, or null for a folder
      const folder = (prefix) => ({
        kind: 'directory',
        async getDirectoryHandle(name) {
          saved.set(prefix + name, null);
          return folder(`${prefix}${name}/`);
        },
        async getFileHandle(name) {
          return {
            kind: 'file',
            async createWritable() {
              const chunks = [];
              return new WritableStream({
                write: (chunk) => { chunks.push(chunk); },
                close: () => { saved.set(prefix + name, chunks); },
              });
            },
          };
        },
      });
      window.showDirectoryPicker = async () => folder('');
      window.savedFolder = saved;
    });
  }

  // What the page wrote through the stub: path -> Buffer, null for a folder.
  async savedFolder() {
    const saved = await this.page.evaluate(async () => {
      const out = {};
      for (const [name, chunks] of window.savedFolder) {
        if (!chunks) {
          out[name] = null;
          continue;
        }
        const bytes = new Uint8Array(await new Blob(chunks).arrayBuffer());
        let binary = '';
        for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
        out[name] = btoa(binary);
      }
      return out;
    });
    return new Map(Object.entries(saved).map(([name, base64]) =>
      [name.split('/').join(path.sep), base64 === null ? null : Buffer.from(base64, 'base64')]));
  }

  async status() {
    return this.page.$eval('#status', (element) => element.textContent);
  }

  async screenshot(name) {
    const { SHOTS } = await import('./harness.mjs');
    const { mkdirSync } = await import('node:fs');
    mkdirSync(SHOTS, { recursive: true });
    await this.page.screenshot({ path: path.join(SHOTS, `${name}.png`) });
  }
}
