#!/usr/bin/env node
// The web page against the native tool, in one run: decoding speed of "Test archive" in
// headless Chromium and of `kvx test --threads 1` on the same archive (interleaved rounds,
// medians), the size of the engine's .wasm as served compressed, the time from picking a
// 100,000-entry archive to its first listed row, and the tab's peak memory (its renderer
// processes, the worker included) while a 2 GiB archive is opened and tested.
//
//   node bench/web_compare.mjs [--rounds N] [--corpus DIR] [--work DIR]
//
// Needs `make web` and `make linux` first, and the benchmark corpus (text100.tar, built by
// ../shared/bench/build_corpus.sh) in --corpus (default /tmp/kvx-corpus).
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, truncateSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { brotliCompressSync, constants, gzipSync } from 'node:zlib';
import { KVX, PAGE_DIR, launchBrowser, startServer } from '../web/test/harness.mjs';

const { values: options } = parseArgs({ options: {
  rounds: { type: 'string', default: '3' },
  corpus: { type: 'string', default: '/tmp/kvx-corpus' },
  work: { type: 'string', default: '/tmp/kvx-web-bench' },
} });
const rounds = Number(options.rounds);
mkdirSync(options.work, { recursive: true });
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// The decoding archive: the text corpus packed once, kept between runs.
const textArchive = path.join(options.work, 'text100.kvx');
if (!existsSync(textArchive)) {
  execFileSync(KVX, ['-q', 'pack', textArchive + '.part', path.join(options.corpus, 'text100.tar')]);
  execFileSync('mv', [textArchive + '.part', textArchive]);
}

// 100,000 small files in nested folders, packed once.
const manyArchive = path.join(options.work, 'many100k.kvx');
if (!existsSync(manyArchive)) {
  const tree = path.join(options.work, 'many100k');
  rmSync(tree, { recursive: true, force: true });
  for (let i = 0; i < 100000; i++) {
    const folder = path.join(tree, `d${Math.floor(i / 1000)}`, `e${Math.floor(i / 100) % 10}`);
    if (i % 100 === 0) mkdirSync(folder, { recursive: true });
    writeFileSync(path.join(folder, `file-${i}.txt`), `entry ${i}\n`);
  }
  execFileSync(KVX, ['-q', 'pack', manyArchive + '.part', tree]);
  execFileSync('mv', [manyArchive + '.part', manyArchive]);
  rmSync(tree, { recursive: true, force: true });
}

// 2 GiB stored as it is: the data are the zeros of a sparse file, quick to read and to pack.
const bigArchive = path.join(options.work, 'big2g.kvx');
if (!existsSync(bigArchive)) {
  const zeros = path.join(options.work, 'zeros.bin');
  writeFileSync(zeros, '');
  truncateSync(zeros, 2 ** 31);
  execFileSync(KVX, ['-q', 'pack', '--store', bigArchive + '.part', zeros]);
  execFileSync('mv', [bigArchive + '.part', bigArchive]);
  rmSync(zeros);
}

// Resident memory of Chromium's renderer processes, in bytes.
function rendererMemory() {
  let total = 0;
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      if (!readFileSync(`/proc/${pid}/cmdline`, 'latin1').includes('--type=renderer')) continue;
      total += Number(/VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'latin1'))[1]) * 1024;
    } catch {
      // the process ended meanwhile
    }
  }
  return total;
}

async function peakMemoryDuring(task) {
  let peak = rendererMemory();
  const timer = setInterval(() => { peak = Math.max(peak, rendererMemory()); }, 100);
  try {
    await task();
  } finally {
    clearInterval(timer);
  }
  return Math.max(peak, rendererMemory());
}

const seconds = (start) => Number(process.hrtime.bigint() - start) / 1e9;

function nativeTest(archive) {
  const start = process.hrtime.bigint();
  execFileSync(KVX, ['-q', 'test', '--threads', '1', archive], { stdio: 'ignore' });
  return seconds(start);
}

async function pageOpen(page, archive) {
  await page.evaluate(() => { document.getElementById('status').textContent = ''; });
  const input = await page.$('#pick');
  await page.evaluate(() => {
    window.benchPicked = null;
    document.getElementById('pick').addEventListener('change', () => { window.benchPicked = performance.now(); }, { once: true });
  });
  await input.uploadFile(archive);
  const shown = await page.waitForFunction(() => document.querySelector('#rows .entry') && !document.getElementById('archive').hidden &&
    performance.now(), { timeout: 600000, polling: 'mutation' });
  return ((await shown.jsonValue()) - (await page.evaluate(() => window.benchPicked))) / 1000;
}

async function pageTest(page) {
  const start = process.hrtime.bigint();
  await page.click('#test');
  await page.waitForFunction(() => document.getElementById('work').hidden &&
    /^Tested /.test(document.getElementById('status').textContent), { timeout: 600000, polling: 50 });
  const took = seconds(start);
  const status = await page.$eval('#status', (element) => element.textContent);
  if (!/all OK/.test(status)) throw new Error(status);
  await page.evaluate(() => { document.getElementById('status').textContent = ''; });
  return took;
}

const server = await startServer();
const { browser, close } = await launchBrowser();
try {
  const page = await browser.newPage();
  await page.goto(server.origin + '/index.html', { waitUntil: 'networkidle0' });
  await pageOpen(page, textArchive);
  const size = readFileSync(textArchive).length;
  const unpacked = JSON.parse(execFileSync(KVX, ['list', '--json', textArchive], { encoding: 'utf8' }))
    .entries.reduce((sum, e) => sum + e.size, 0);
  const native = [];
  const web = [];
  for (let round = 0; round < rounds; round++) {
    native.push(nativeTest(textArchive));
    web.push(await pageTest(page));
  }
  const listing = [];
  for (let round = 0; round < rounds; round++) {
    await page.goto(server.origin + '/index.html', { waitUntil: 'networkidle0' });
    listing.push(await pageOpen(page, manyArchive));
  }
  await page.goto(server.origin + '/index.html', { waitUntil: 'networkidle0' });
  const idle = rendererMemory();
  const bigPeak = await peakMemoryDuring(async () => {
    await pageOpen(page, bigArchive);
    await pageTest(page);
  });
  const wasm = readFileSync(path.join(PAGE_DIR, 'kvx_engine.wasm'));
  const mb = (bytes, s) => (bytes / s / 1e6).toFixed(1);
  console.log(`archive: ${path.basename(textArchive)}, ${(size / 1e6).toFixed(1)} MB packed, ${(unpacked / 1e6).toFixed(1)} MB unpacked; ${rounds} interleaved rounds, medians`);
  console.log('');
  console.log('| measure | result |');
  console.log('| --- | --- |');
  console.log(`| kvx test --threads 1 (native) | ${median(native).toFixed(2)} s, ${mb(unpacked, median(native))} MB/s |`);
  console.log(`| Test archive in headless Chromium | ${median(web).toFixed(2)} s, ${mb(unpacked, median(web))} MB/s |`);
  console.log(`| web speed as a share of native | ${(100 * median(native) / median(web)).toFixed(0)} % |`);
  console.log(`| kvx_engine.wasm | ${(wasm.length / 1024).toFixed(0)} KiB; gzip -9 ${(gzipSync(wasm, { level: 9 }).length / 1024).toFixed(0)} KiB; brotli ${(brotliCompressSync(wasm, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length / 1024).toFixed(0)} KiB |`);
  console.log(`| first listed row of a 100,000-entry archive | ${median(listing).toFixed(2)} s |`);
  console.log(`| tab memory (renderer processes), idle / peak while opening and testing a 2 GiB archive | ${(idle / 2 ** 20).toFixed(0)} / ${(bigPeak / 2 ** 20).toFixed(0)} MiB |`);
} finally {
  await close();
  server.server.close();
}
