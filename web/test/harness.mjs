// What the browser tests share: a plain static server for build/web that records every
// request, Debian's Chromium driven headless (never a downloaded browser), and the tool's
// own view of an archive to compare the page with.
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, readdirSync, statSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

export const ROOT = process.env.KVX_ROOT ?? path.resolve(import.meta.dirname, '../..');
export const PAGE_DIR = path.join(ROOT, 'build/web');
export const FIXTURES = path.join(ROOT, 'build/fixtures');
export const KVX = path.join(ROOT, 'build/linux/bin/kvx');
export const SHOTS = path.join(ROOT, 'build/web-screenshots');

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css',
  '.wasm': 'application/wasm', '.txt': 'text/plain' };

export async function startServer() {
  const requests = [];
  const server = createServer((request, response) => {
    requests.push(request.url);
    const file = path.join(PAGE_DIR, decodeURIComponent(new URL(request.url, 'http://x').pathname));
    if (!file.startsWith(PAGE_DIR) || !statSync(file, { throwIfNoEntry: false })?.isFile()) {
      response.writeHead(404).end();
      return;
    }
    const target = statSync(file).isFile() ? file : path.join(file, 'index.html');
    response.writeHead(200, { 'content-type': TYPES[path.extname(target)] ?? 'application/octet-stream' });
    response.end(readFileSync(target));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, requests, origin: `http://127.0.0.1:${server.address().port}` };
}

export async function launchBrowser() {
  const profile = mkdtempSync(path.join(tmpdir(), 'kvx-chromium-'));
  const browser = await puppeteer.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      `--user-data-dir=${profile}`],
  });
  return { browser, close: async () => { await browser.close(); rmSync(profile, { recursive: true, force: true }); } };
}

export function kvx(...args) {
  return execFileSync(KVX, ['-q', ...args], { encoding: 'utf8', maxBuffer: 1 << 28 });
}

// The tool's listing, with each time kept as its decimal digits.
export function toolListing(archive, password) {
  const text = kvx('list', '--json', ...(password ? ['--password', password] : []), archive);
  return JSON.parse(text.replace(/"filetime": (\d+)/g, '"filetime": "$1"'));
}

export function toolExtract(archive, password) {
  const out = mkdtempSync(path.join(tmpdir(), 'kvx-extract-'));
  kvx('extract', ...(password ? ['--password', password] : []), '-o', out, archive);
  return out;
}

// Every file and folder under `dir` by relative path: a Buffer for a file, null for a folder.
export function tree(dir) {
  const found = new Map();
  const walk = (relative) => {
    for (const name of readdirSync(path.join(dir, relative))) {
      const item = path.join(relative, name);
      if (statSync(path.join(dir, item)).isDirectory()) {
        found.set(item, null);
        walk(item);
      } else {
        found.set(item, readFileSync(path.join(dir, item)));
      }
    }
  };
  walk('');
  return found;
}

export function unzip(zip) {
  const out = mkdtempSync(path.join(tmpdir(), 'kvx-unzip-'));
  execFileSync('unzip', ['-q', zip, '-d', out]);
  return out;
}
