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
import { execFileSync, spawnSync } from 'node:child_process';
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

// This browser's renderer processes (other browsers on the machine left out); the engine's
// worker runs inside one of them.
function rendererPids(browserPid) {
  const children = new Map();
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      const parent = Number(readFileSync(`/proc/${pid}/stat`, 'latin1').replace(/^.*\) /s, '').split(' ')[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(pid));
    } catch {
      // the process ended meanwhile
    }
  }
  const found = [];
  const pending = [browserPid];
  while (pending.length) {
    const pid = pending.pop();
    pending.push(...(children.get(pid) ?? []));
    try {
      if (readFileSync(`/proc/${pid}/cmdline`, 'latin1').includes('--type=renderer')) found.push(pid);
    } catch {
      // the process ended meanwhile
    }
  }
  return found;
}

function sumOver(pids, read) {
  let total = 0;
  for (const pid of pids) {
    try {
      total += read(pid);
    } catch {
      // the process ended meanwhile
    }
  }
  return total;
}

// Resident bytes of the renderers.
const rendererMemory = (browserPid) => sumOver(rendererPids(browserPid), (pid) =>
  Number(/VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'latin1'))[1]) * 1024);

// CPU seconds (user and system) the renderers have used: a busy machine stretches wall time,
// not this.
const CLOCK_TICKS = 100;
const rendererCpu = (browserPid) => sumOver(rendererPids(browserPid), (pid) => {
  const fields = readFileSync(`/proc/${pid}/stat`, 'latin1').replace(/^.*\) /s, '').split(' ');
  return (Number(fields[11]) + Number(fields[12])) / CLOCK_TICKS;
});

async function peakMemoryDuring(browserPid, task) {
  let peak = rendererMemory(browserPid);
  const timer = setInterval(() => { peak = Math.max(peak, rendererMemory(browserPid)); }, 100);
  try {
    await task();
  } finally {
    clearInterval(timer);
  }
  return Math.max(peak, rendererMemory(browserPid));
}

const seconds = (start) => Number(process.hrtime.bigint() - start) / 1e9;

// Wall and CPU seconds of the native test.
function nativeTest(archive) {
  const start = process.hrtime.bigint();
  const run = spawnSync('/usr/bin/time', ['-f', '%U %S', KVX, '-q', 'test', '--threads', '1', archive],
    { encoding: 'utf8', stdio: ['ignore', 'ignore', 'pipe'] });
  const wall = seconds(start);
  if (run.status !== 0) throw new Error(`kvx test failed: ${run.stderr}`);
  const [user, system] = run.stderr.trim().split('\n').pop().split(' ').map(Number);
  return { wall, cpu: user + system };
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

// Wall and CPU seconds of the page's test, from the click to the result.
async function pageTest(page, browserPid) {
  const cpuBefore = rendererCpu(browserPid);
  const start = process.hrtime.bigint();
  await page.click('#test');
  await page.waitForFunction(() => document.getElementById('work').hidden &&
    /^Tested /.test(document.getElementById('status').textContent), { timeout: 600000, polling: 50 });
  const wall = seconds(start);
  const cpu = rendererCpu(browserPid) - cpuBefore;
  const status = await page.$eval('#status', (element) => element.textContent);
  if (!/all OK/.test(status)) throw new Error(status);
  await page.evaluate(() => { document.getElementById('status').textContent = ''; });
  return { wall, cpu };
}

async function withBrowser(task) {
  const { browser, close } = await launchBrowser();
  try {
    return await task(await browser.newPage(), browser.process().pid);
  } finally {
    await close();
  }
}

const server = await startServer();
try {
  const { native, web, listing, size, unpacked } = await withBrowser(async (page, browserPid) => {
    await page.goto(server.origin + '/index.html', { waitUntil: 'networkidle0' });
    await pageOpen(page, textArchive);
    const size = readFileSync(textArchive).length;
    const unpacked = JSON.parse(execFileSync(KVX, ['list', '--json', textArchive], { encoding: 'utf8' }))
      .entries.reduce((sum, e) => sum + e.size, 0);
    const native = [];
    const web = [];
    for (let round = 0; round < rounds; round++) {
      native.push(nativeTest(textArchive));
      web.push(await pageTest(page, browserPid));
    }
    const listing = [];
    for (let round = 0; round < rounds; round++) {
      await page.goto(server.origin + '/index.html', { waitUntil: 'networkidle0' });
      listing.push(await pageOpen(page, manyArchive));
    }
    return { native, web, listing, size, unpacked };
  });
  // The memory is measured in a browser of its own, so nothing of the rounds above stays.
  const { idle, bigPeak } = await withBrowser(async (fresh, freshPid) => {
    await fresh.goto(server.origin + '/index.html', { waitUntil: 'networkidle0' });
    const idle = rendererMemory(freshPid);
    const bigPeak = await peakMemoryDuring(freshPid, async () => {
      await pageOpen(fresh, bigArchive);
      await pageTest(fresh, freshPid);
    });
    return { idle, bigPeak };
  });
  const wasm = readFileSync(path.join(PAGE_DIR, 'kvx_engine.wasm'));
  const mb = (bytes, s) => (bytes / s / 1e6).toFixed(1);
  console.log(`archive: ${path.basename(textArchive)}, ${(size / 1e6).toFixed(1)} MB packed, ${(unpacked / 1e6).toFixed(1)} MB unpacked; ${rounds} interleaved rounds, medians`);
  console.log('');
  console.log('| measure | result |');
  console.log('| --- | --- |');
  const wall = (runs) => median(runs.map((run) => run.wall));
  const cpu = (runs) => median(runs.map((run) => run.cpu));
  console.log(`| kvx test --threads 1 (native) | ${wall(native).toFixed(2)} s wall, ${cpu(native).toFixed(2)} s CPU, ${mb(unpacked, cpu(native))} MB/s of CPU |`);
  console.log(`| Test archive in headless Chromium | ${wall(web).toFixed(2)} s wall, ${cpu(web).toFixed(2)} s CPU (renderers), ${mb(unpacked, cpu(web))} MB/s of CPU |`);
  console.log(`| web speed as a share of native | ${(100 * cpu(native) / cpu(web)).toFixed(0)} % by CPU time, ${(100 * wall(native) / wall(web)).toFixed(0)} % by wall time |`);
  console.log(`| kvx_engine.wasm | ${(wasm.length / 1024).toFixed(0)} KiB; gzip -9 ${(gzipSync(wasm, { level: 9 }).length / 1024).toFixed(0)} KiB; brotli ${(brotliCompressSync(wasm, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length / 1024).toFixed(0)} KiB |`);
  console.log(`| first listed row of a 100,000-entry archive | ${median(listing).toFixed(2)} s |`);
  console.log(`| tab memory (renderer processes), idle / peak while opening and testing a 2 GiB archive | ${(idle / 2 ** 20).toFixed(0)} / ${(bigPeak / 2 ** 20).toFixed(0)} MiB, ${((bigPeak - idle) / 2 ** 20).toFixed(0)} MiB over idle |`);
} finally {
  server.server.close();
}
