// The page in headless Chromium against the tool: for writer-made archives of every layout
// the listing shows what `kvx list` does and the downloads hold what `kvx extract` writes;
// passwords, damaged archives (and their recovery), cancel, saving into a folder and files
// that are no archive behave; nothing leaves the page.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { FIXTURES, KVX, kvx, launchBrowser, startServer, toolExtract, toolListing, tree, unzip } from './harness.mjs';
import { PageDriver } from './page_driver.mjs';

const manifest = JSON.parse(readFileSync(path.join(FIXTURES, 'manifest.json'), 'utf8'));
const fixture = (file) => manifest.archives.find((a) => a.file === file);
const archivePath = (file) => path.join(FIXTURES, file);

let server;
let browser;

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  server?.server.close();
});

const newPage = (viewport) => PageDriver.start(browser.browser, server.origin, viewport);

// Opens a fixture, giving its password when the page asks for one.
async function openFixture(driver, file) {
  const item = fixture(file);
  let state = await driver.open(archivePath(file));
  if (state.asked) {
    assert.ok(item.password, `${file}: the page asks for a password the archive does not have`);
    const answer = await driver.answerPassword(item.password);
    assert.equal(answer.open, false, `${file}: ${answer.error}`);
    state = await driver.settle();
  }
  assert.ok(state.listed, `${file}: ${state.status}`);
  return state;
}

// The times as the tool's table shows them: size, packed size, attributes, time, CRC, name.
function toolTimes(archive, password) {
  const lines = kvx('list', ...(password ? ['--password', password] : []), archive).split('\n');
  return lines.map((line) => /^ *\d+ +\d+ [.A-Z]{5} (.+?) +[0-9a-f]{8}  /.exec(line)).filter(Boolean).map((m) => m[1]);
}

function assertListing(rows, file) {
  const item = fixture(file);
  const tool = toolListing(archivePath(file), item.password);
  const times = toolTimes(archivePath(file), item.password);
  const byIndex = new Map(rows.filter((row) => row.index !== null).map((row) => [row.index, row]));
  assert.equal(byIndex.size, tool.entries.length, `${file}: one row per entry`);
  tool.entries.forEach((entry, index) => {
    const row = byIndex.get(index);
    const where = `${file} entry ${index} (${entry.name})`;
    const directory = (entry.attributes & 0x10) !== 0;
    assert.equal(row.path, entry.name, where);
    assert.equal(row.folder, directory, where);
    if (!directory) {
      assert.equal(row.size.replaceAll(',', ''), String(entry.size), where);
      assert.equal(row.packed.replaceAll(',', ''), String(entry.packed_size), where);
    }
    assert.equal(row.date, times[index], where);
    assert.equal(row.marks.includes('read-only'), (entry.attributes & 0x01) !== 0, where);
    assert.equal(row.marks.includes('encrypted'), item.encrypted && !directory, where);
  });
  return tool;
}

function assertSameTree(fromPage, fromTool, what) {
  assert.deepEqual([...fromPage.keys()].sort(), [...fromTool.keys()].sort(), `${what}: the same files and folders`);
  for (const [name, bytes] of fromTool) {
    if (bytes === null) assert.equal(fromPage.get(name), null, `${what}: ${name} is a folder`);
    else assert.ok(bytes.equals(fromPage.get(name)), `${what}: ${name} byte for byte`);
  }
}

describe('every layout lists as the tool lists it and downloads as the tool extracts it', () => {
  const layouts = ['plain_classic.kvx', 'plain_located.kvx', 'plain_extended.kvx', 'raw_classic.kvx',
    'solid_classic.kvx', 'solid_extended.kvx', 'compressed_directory_extended.kvx', 'encrypted_entries.kvx',
    'encrypted_solid.kvx', 'encrypted_directory_password.kvx', 'encrypted_solid_password.kvx', 'sfx.exe',
    'sjis_name.kvx', 'subdirectory_entry.kvx', 'read_only_entry.kvx', 'long_name_extended.kvx',
    'extreme_times.kvx', 'multi_block_solid.kvx'];
  let driver;
  before(async () => { driver = await newPage(); });
  after(async () => { await driver.page.close(); });

  for (const file of layouts) {
    it(file, async () => {
      const state = await openFixture(driver, file);
      const tool = assertListing(await driver.rows(), file);
      assert.equal(/\bsolid\b/.test(state.facts), tool.solid, `${file}: solid or not`);
      if (file === 'sjis_name.kvx') await driver.screenshot('listing-shift-jis-names');
      const zip = await driver.download(() => driver.click('#download-all'));
      assertSameTree(tree(unzip(zip)), tree(toolExtract(archivePath(file), fixture(file).password)), file);
      assert.match(await driver.status(), /done/);
      assert.deepEqual(driver.errors, []);
    });
  }
});

describe('one file, a selection and a preview', () => {
  it('downloads the file itself, a selection as a .zip of just it, and previews text', async () => {
    const driver = await newPage();
    const file = 'subdirectory_entry.kvx';
    await openFixture(driver, file);
    const extracted = tree(toolExtract(archivePath(file)));
    const inner = path.join('sub', 'inner.txt');

    await driver.click('[data-path="sub/inner.txt"] input');
    const single = await driver.download(() => driver.click('#download-selected'));
    assert.match(path.basename(single), /inner\.txt$/);
    assert.ok(readFileSync(single).equals(extracted.get(inner)));

    await driver.click('[data-path="sub/empty folder"] input');
    const zip = await driver.download(() => driver.click('#download-selected'));
    assertSameTree(tree(unzip(zip)), new Map([['sub', null], [inner, extracted.get(inner)],
      [path.join('sub', 'empty folder'), null]]), 'selection');

    await driver.click('[data-path="sub/inner.txt"] .name');
    await driver.page.waitForFunction(() => !document.getElementById('preview-text').hidden);
    assert.equal(await driver.page.$eval('#preview-text', (e) => e.textContent), extracted.get(inner).toString('utf8'));
    await driver.screenshot('preview-text');
    await driver.page.close();
  });

  it('sorts by a column, folders first, and filters by any part of the path', async () => {
    const driver = await newPage();
    const file = 'plain_extended.kvx';
    await openFixture(driver, file);
    const tool = toolListing(archivePath(file));
    const rootFiles = (order) => tool.entries.filter((e) => !e.name.includes('/') && !(e.attributes & 0x10))
      .sort(order).map((e) => e.name);
    const shownRootFiles = async () => (await driver.rows()).filter((r) => !r.folder && !r.path.includes('/')).map((r) => r.path);

    await driver.click('.sort[data-key="size"]');
    assert.deepEqual(await shownRootFiles(), rootFiles((a, b) => b.size - a.size));
    assert.ok((await driver.rows())[0].folder, 'folders come first');
    await driver.click('.sort[data-key="size"]');
    assert.deepEqual(await shownRootFiles(), rootFiles((a, b) => a.size - b.size));

    await driver.page.type('#filter', 'NOTES');
    const matching = tool.entries.filter((e) => e.name.toLowerCase().includes('notes')).map((e) => e.name);
    assert.ok(matching.length > 0 && matching.some((name) => name.includes('/')));
    assert.deepEqual((await driver.rows()).map((r) => r.path).sort(), matching.sort());
    await driver.page.close();
  });

  it('lists a file and a folder of one name both, the folder with its contents', async () => {
    const scratch = mkdtempSync(path.join(tmpdir(), 'kvx-clash-'));
    mkdirSync(path.join(scratch, 'p'));
    mkdirSync(path.join(scratch, 'q', 'a'), { recursive: true });
    writeFileSync(path.join(scratch, 'p', 'a'), 'file\n');
    writeFileSync(path.join(scratch, 'q', 'a', 'inner.txt'), 'inner\n');
    const archive = path.join(scratch, 'clash.kvx');
    kvx('pack', archive, path.join(scratch, 'p', 'a'), path.join(scratch, 'q', 'a'));
    const driver = await newPage();
    assert.ok((await driver.open(archive)).listed);
    const rows = (await driver.rows()).filter((row) => row.index !== null);
    const listed = toolListing(archive).entries.map((e, index) => ({ index, path: e.name.replaceAll('\\', '/'), folder: (e.attributes & 0x10) !== 0 }));
    assert.deepEqual(rows.map(({ index, path: name, folder }) => ({ index, path: name, folder })).sort((x, y) => x.index - y.index), listed);
    assert.equal(listed.filter((e) => e.path === 'a').length, 2, 'the archive holds a file and a folder named a');
    await driver.page.close();
  });

  it('shows the tree on a phone-sized screen and is used with the keyboard', async () => {
    const driver = await newPage({ width: 390, height: 844, isMobile: true, hasTouch: true });
    await openFixture(driver, 'sjis_name.kvx');
    await driver.screenshot('phone-listing');
    // The folder is first: Left folds it, so its file leaves the listing; Right unfolds it.
    await driver.page.focus('#rows');
    await driver.page.keyboard.press('Home');
    await driver.page.keyboard.press('ArrowLeft');
    assert.deepEqual((await driver.rows()).map((r) => r.path), ['表', 'ソフト.txt']);
    await driver.page.keyboard.press('ArrowRight');
    await driver.page.keyboard.press('ArrowDown');
    await driver.page.keyboard.press(' ');
    assert.equal(await driver.page.$eval('#download-selected', (b) => b.textContent), 'Download selected (1)');
    assert.equal(await driver.page.$eval('[data-path="表/ソ.txt"]', (r) => r.getAttribute('aria-selected')), 'true');
    const fits = await driver.page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth);
    assert.ok(fits, 'nothing wider than the screen');
    await driver.page.close();
  });
});

describe('passwords', () => {
  const cases = [
    { file: 'encrypted_directory_password.kvx', why: 'an encrypted directory' },
    { file: 'encrypted_entries_password.kvx', why: 'a plain directory over encrypted entries' },
  ];
  for (const { file, why } of cases) {
    it(`asks once for ${why}, says a wrong password is wrong, keeps no password`, async () => {
      const driver = await newPage();
      const state = await driver.open(archivePath(file));
      assert.ok(state.asked, 'the page asks for the password');
      if (file === cases[0].file) await driver.screenshot('password-prompt');
      const wrong = await driver.answerPassword('not the password');
      assert.ok(wrong.open, 'the prompt stays');
      assert.match(wrong.error, /Wrong password/);
      assert.equal(wrong.typed, '', 'the wrong password is cleared');
      if (file === cases[0].file) await driver.screenshot('password-wrong');
      const right = await driver.answerPassword(fixture(file).password);
      assert.equal(right.open, false);
      assert.ok((await driver.settle()).listed);
      assertListing(await driver.rows(), file);
      const zip = await driver.download(() => driver.click('#download-all'));
      assertSameTree(tree(unzip(zip)), tree(toolExtract(archivePath(file), fixture(file).password)), file);
      const kept = await driver.page.evaluate(() => localStorage.length + sessionStorage.length +
        document.getElementById('password').value.length);
      assert.equal(kept, 0);
      await driver.page.close();
    });
  }

  it('a declined prompt leaves the archive closed and says why', async () => {
    const driver = await newPage();
    await driver.open(archivePath('encrypted_directory_password.kvx'));
    await driver.click('#password-form button[value="cancel"]');
    const state = await driver.settle();
    assert.equal(state.listed, false);
    assert.match(state.status, /needs a password/);
    await driver.page.close();
  });
});

describe('damaged archives', () => {
  for (const file of ['damaged_entry.kvx', 'damaged_solid.kvx']) {
    it(`${file}: the test marks exactly the damaged entry, and the others download intact`, async () => {
      const driver = await newPage();
      await openFixture(driver, file);
      await driver.click('#test');
      await driver.page.waitForFunction(() => document.getElementById('work').hidden);
      const item = fixture(file);
      const rows = await driver.rows();
      for (const entry of item.entries.filter((e) => e.expected !== null)) {
        const marks = rows.find((row) => row.index === entry.index).marks;
        if (entry.crc_ok) assert.ok(marks.includes('ok'), `entry ${entry.index}: ${marks}`);
        else assert.ok(marks.includes('damaged'), `entry ${entry.index}: ${marks}`);
      }
      const damaged = item.entries.find((e) => !e.crc_ok);
      const damagedName = Buffer.from(damaged.name_hex, 'hex').toString('latin1').replaceAll('\\', '/');
      const status = await driver.status();
      assert.match(status, /1 damaged/);
      assert.ok(status.includes(damagedName), status);
      if (file === 'damaged_entry.kvx') await driver.screenshot('damaged-test-results');

      const fromPage = tree(unzip(await driver.download(() => driver.click('#download-all'))));
      for (const entry of item.entries.filter((e) => e.expected !== null && e.crc_ok)) {
        const name = Buffer.from(entry.name_hex, 'hex').toString('latin1').split('\\').join(path.sep);
        assert.ok(fromPage.get(name).equals(readFileSync(path.join(FIXTURES, entry.expected))), name);
      }
      assert.ok((await driver.status()).includes(damagedName));
      await driver.page.close();
    });
  }
});

describe('recovering damaged entries', () => {
  // Three 1 MiB blocks of random letters and a small file, packed, then a 4 KiB sector in the
  // middle of the data zeroed: the middle block no longer decodes, the others do.
  const scratch = mkdtempSync(path.join(tmpdir(), 'kvx-recover-'));
  const files = path.join(scratch, 'tree');
  mkdirSync(files);
  const letters = Buffer.from(randomBytes(2.5 * 2 ** 20).map((b) => ' abcdefghijklmnopqrstuvwxyz'.charCodeAt(b % 27)));
  writeFileSync(path.join(files, 'letters.txt'), letters);
  writeFileSync(path.join(files, 'small.txt'), 'intact\n');
  const archive = path.join(scratch, 'sector.kvx');
  kvx('pack', archive, files);
  const bytes = readFileSync(archive);
  bytes.fill(0, bytes.length >> 1, (bytes.length >> 1) + 4096);
  writeFileSync(archive, bytes);

  // The tool's recovery; its exit status says an entry was damaged, which is known here.
  const salvage = (command, ...args) => spawnSync(KVX, ['-q', command, '--salvage', ...args], { stdio: 'ignore' });

  it('marks the damaged entry as recovered, lists its lost ranges, and downloads what the tool recovers', async () => {
    const reportFile = path.join(scratch, 'report.json');
    salvage('test', '--report', reportFile, archive);
    const report = JSON.parse(readFileSync(reportFile, 'utf8'));
    const damaged = report.entries.filter((e) => e.status !== 'ok');
    assert.deepEqual(damaged.map((e) => e.status), ['damaged'], 'the fixture damages one entry past its CRC');
    const number = (n) => n.toLocaleString('en-US');
    const [entry] = damaged;
    const lostBytes = entry.lost.reduce((sum, [from, to]) => sum + to - from, 0);
    const ranges = entry.damage.map((d) => `bytes ${number(d.from)}–${number(d.to)} (${d.cause}${d.reason ? `: ${d.reason}` : ''})`);

    const driver = await newPage();
    assert.ok((await driver.open(archive)).listed);
    await driver.page.click('#recover');
    await driver.click('#test');
    await driver.page.waitForFunction(() => document.getElementById('work').hidden, { timeout: 60000 });
    const status = await driver.status();
    assert.equal(status, `Tested 2 files: 1 damaged — ${entry.name} (recovered, ${number(lostBytes)} of ` +
      `${number(entry.size)} bytes lost, zero-filled: ${ranges.join(', ')}).`);
    const marks = new Map((await driver.rows()).filter((row) => !row.folder).map((row) => [row.path, row.marks]));
    assert.deepEqual(marks.get(entry.name), ['recovered']);
    assert.deepEqual(marks.get(report.entries.find((e) => e.status === 'ok').name), ['ok']);
    await driver.screenshot('recovered-test-results');

    const out = mkdtempSync(path.join(tmpdir(), 'kvx-salvaged-'));
    salvage('extract', '-o', out, archive);
    const zip = await driver.download(() => driver.click('#download-all'));
    assertSameTree(tree(unzip(zip)), tree(out), 'recovered download');
    await driver.page.close();
  });

  it('opens an archive whose directory fails its CRC only when asked, then lists and extracts what the tool does', async () => {
    // The last byte of this layout is in the directory: the last name's last letter.
    const broken = path.join(scratch, 'directory-crc.kvx');
    const copy = readFileSync(archivePath('plain_extended.kvx'));
    copy[copy.length - 1] ^= 1;
    writeFileSync(broken, copy);
    const reportFile = path.join(scratch, 'directory-report.json');
    salvage('test', '--report', reportFile, broken);
    const report = JSON.parse(readFileSync(reportFile, 'utf8'));
    assert.ok(report.entries.every((e) => e.status === 'ok'), 'the entries themselves are intact');
    const driver = await newPage();
    const state = await driver.open(broken);
    assert.equal(state.listed, false);
    assert.match(state.status, /“directory-crc\.kvx” is a damaged KVX archive: directory CRC mismatch/);
    await driver.screenshot('directory-damaged');
    await driver.click('#recover-open');
    assert.ok((await driver.settle()).listed);
    assert.match(await driver.status(), /its directory fails its check; it is used as it reads/);
    await driver.screenshot('directory-recovered');
    const files = (await driver.rows()).filter((row) => !row.folder).map((row) => row.path);
    assert.deepEqual(files.sort(), report.entries.map((e) => e.name).sort());
    await driver.click('#test');
    await driver.page.waitForFunction(() => document.getElementById('work').hidden, { timeout: 60000 });
    assert.equal(await driver.status(), `Tested ${report.entries.length} files: all OK.`);
    const out = mkdtempSync(path.join(tmpdir(), 'kvx-salvaged-'));
    salvage('extract', '-o', out, broken);
    const zip = await driver.download(() => driver.click('#download-all'));
    assertSameTree(tree(unzip(zip)), tree(out), 'recovered directory');
    await driver.page.close();
  });
});

describe('cancel, and saving into a folder', () => {
  // Six stored files of 8 MiB, Cancel pressed while the first is being decoded: the work
  // stops inside that entry, so nothing of it is counted, downloaded or written.
  const scratch = mkdtempSync(path.join(tmpdir(), 'kvx-cancel-'));
  const files = path.join(scratch, 'big');
  mkdirSync(files);
  for (let i = 0; i < 6; i++) writeFileSync(path.join(files, `part-${i}.bin`), Buffer.alloc(8 << 20, i + 1));
  const archive = path.join(scratch, 'big.kvx');
  kvx('pack', '--store', archive, files);

  const cases = [
    { button: '#test', status: /^Test: cancelled after 0 of 6 files\.$/,
      async left(driver) {
        const marks = (await driver.rows()).flatMap((row) => row.marks);
        assert.deepEqual(marks, [], 'no file was reported tested');
      } },
    { button: '#download-all', status: /^Download: cancelled\.$/,
      async left(driver) {
        assert.equal(driver.names.size, 0, 'no download started');
      } },
    { button: '#save-folder', status: /^Saving: cancelled\.$/,
      async left(driver) {
        const saved = [...(await driver.savedFolder())].filter(([, bytes]) => bytes !== null);
        assert.deepEqual(saved, [], 'no file, not even a part of one, was written');
      } },
  ];
  for (const { button, status, left } of cases) {
    it(`${button}: Cancel stops the work inside the entry in hand, and the page works on`, async () => {
      const driver = await newPage();
      await driver.stubFolderPicker();
      assert.ok((await driver.open(archive)).listed);
      await driver.cancelOnFirstProgress();
      await driver.click(button);
      await driver.page.waitForFunction(() => document.getElementById('work').hidden, { timeout: 60000 });
      assert.match(await driver.status(), status);
      await left(driver);
      await driver.click('#test');
      await driver.page.waitForFunction(() => document.getElementById('work').hidden, { timeout: 60000 });
      assert.equal(await driver.status(), 'Tested 6 files: all OK.');
      await driver.page.close();
    });
  }

  it('saves every entry into the picked folder as the tool extracts them', async () => {
    const driver = await newPage();
    await driver.stubFolderPicker();
    await openFixture(driver, 'subdirectory_entry.kvx');
    await driver.click('#save-folder');
    await driver.page.waitForFunction(() => document.getElementById('work').hidden);
    assert.equal(await driver.status(), 'Saving: done.');
    assertSameTree(await driver.savedFolder(), tree(toolExtract(archivePath('subdirectory_entry.kvx'))), 'saved folder');
    await driver.page.close();
  });
});

describe('files that are no usable archive get a clear message', () => {
  const scratch = mkdtempSync(path.join(tmpdir(), 'kvx-not-archives-'));
  const cut = path.join(scratch, 'cut.kvx');
  writeFileSync(cut, readFileSync(archivePath('plain_extended.kvx')).subarray(0, 40));
  const text = path.join(scratch, 'notes.txt');
  writeFileSync(text, 'just some text, no archive in here\n'.repeat(20));
  const cases = [
    { file: text, message: /“notes\.txt” is not a KVX archive/ },
    { file: archivePath('manifest.json'), message: /“manifest\.json” is not a KVX archive/ },
    { file: cut, message: /“cut\.kvx” is a damaged KVX archive: / },
  ];
  for (const { file, message } of cases) {
    it(path.basename(file), async () => {
      const driver = await newPage();
      const state = await driver.open(file);
      assert.equal(state.listed, false);
      assert.match(state.status, message);
      if (file === text) await driver.screenshot('not-an-archive');
      await driver.page.close();
    });
  }
});

describe('nothing leaves the machine', () => {
  it('after loading, the page makes no request, and the policy blocks any other origin', async () => {
    const driver = await newPage();
    await openFixture(driver, 'multi_block.kvx');
    const loaded = server.requests.length;
    await driver.screenshot('listing');
    await driver.click('#test');
    await driver.page.waitForFunction(() => document.getElementById('work').hidden);
    assert.match(await driver.status(), /all OK/);
    await driver.download(() => driver.click('#download-all'));
    await driver.open(archivePath('plain_extended.kvx'));
    const outcome = await driver.page.evaluate(() =>
      fetch('http://127.0.0.2:9/beacon', { mode: 'no-cors' }).then(() => 'sent', () => 'blocked'));
    assert.equal(outcome, 'blocked');
    assert.equal(server.requests.length, loaded, `no request after the first listing: ${server.requests.slice(loaded)}`);
    const elsewhere = driver.requests.filter((url) => !url.startsWith(server.origin + '/') && !url.startsWith('blob:'));
    assert.deepEqual(elsewhere, []);
    await driver.page.close();
  });
});
