// Installing the client from one archive: start, pause, restart in a later run, unpacking and the checks after it.
'use strict';

const { test, before, after, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const { openHarness, deferred, NO_FOLDER } = require('./harness');

let h;
before(async () => { h = await openHarness(); });
after(async () => { await h.close(); });
afterEach(async () => { await h.assertClean(); });

const FILES = [
  { path: 'Emberfall.exe', sha256: 'a'.repeat(64), size: 7340032 },
  { path: 'Data/ruRU/patch-ruRU.MPQ', sha256: 'b'.repeat(64), size: 3145728 },
];
const ARCHIVE = { url: 'https://cdn.emberfall.ru/Emberfall.zip', size: 4294967296, sha256: 'c'.repeat(64) };
const MANIFEST = {
  launcher_version: '1.1.1',
  launcher_url: 'https://emberfall.ru/files/Emberfall-Setup.exe',
  client: { base_url: 'https://cdn.emberfall.ru/client/', files: FILES, archive: ARCHIVE },
};
const FOLDER = '/home/player/Games/Emberfall';
// What start_download and resume_download are given: the digest, the size and what the files unpack to.
const TRANSFER = { url: ARCHIVE.url, destDir: FOLDER, sha256: ARCHIVE.sha256, size: ARCHIVE.size, unpackedSize: 10485760 };
const PENDING = { url: ARCHIVE.url, destDir: FOLDER, size: ARCHIVE.size, sha256: ARCHIVE.sha256 };
const NEWER = [{ path: 'Wow.ini', url: 'https://cdn.emberfall.ru/client/Wow.ini', size: 1024 }];
const NEEDS_UPDATE = { needs_update: true, files: NEWER, total_size: 1024, total_files: 1 };
const UP_TO_DATE = { needs_update: false, files: [], total_size: 0, total_files: 0 };
const DIGEST_MISMATCH = 'Архив повреждён: контрольная сумма не совпала, файл удалён';

const commands = () => h.calls.map((c) => c.command)
  .filter((c) => !['get_news', 'get_server_status', 'get_launcher_version', 'get_manifest'].includes(c));

async function progressBar() {
  return h.page.evaluate(() => {
    const bar = document.getElementById('download-bar-wrap');
    return { text: bar.textContent.trim(), now: bar.getAttribute('aria-valuenow'), role: bar.getAttribute('role') };
  });
}

test('archive install: the folder, the pending download saved first, pause and resume, unpacking, then newer files', async () => {
  const transfers = [deferred(), deferred()];
  const checks = [NEEDS_UPDATE];
  await h.load({
    get_settings: NO_FOLDER,
    get_manifest: MANIFEST,
    select_download_folder: FOLDER,
    start_download: transfers[0].answer,
    resume_download: transfers[1].answer,
    extract_archive: { success: true },
    check_client_updates: () => checks.shift() ?? UP_TO_DATE,
    download_client_files: { success: true, files_done: 1, bytes: 1024 },
  });
  await h.click('#btn-play');
  assert.deepEqual(await h.message(), {
    text: 'Папка с игрой не указана.\nУкажите папку с Emberfall.exe или скачайте клиент.',
    buttons: ['Отмена', 'Скачать клиент', 'Скачать архивом', 'Указать папку с игрой'],
  });
  await h.screenshot('install-dialog-archive');
  await h.click('#msg-btn-archive');
  await h.waitForCall('start_download');
  assert.deepEqual(h.callsOf('save_settings').map((c) => c.args), [{ pendingArchive: PENDING }]);
  assert.deepEqual(h.callsOf('start_download')[0].args, TRANSFER);
  assert.equal(await h.text('#btn-play'), 'ЗАГРУЗКА...');

  await h.emit('download-progress', { percent: 37.5, downloaded: 1610612736, total: 4294967296, speed: 5242880, remaining: 512 });
  assert.deepEqual(await progressBar(), { text: '37.5% — 1.50 GB / 4.00 GB', now: '38', role: 'progressbar' });
  assert.equal(await h.text('#download-speed'), '5.0 MB/s');
  assert.equal(await h.text('#download-eta'), '~8 мин 32 сек');
  await h.screenshot('archive-download');

  await h.click('#btn-pause-download');
  await h.waitForCall('pause_download');
  transfers[0].resolve({ success: true, paused: true });
  await h.settle();
  assert.equal(await h.text('#btn-pause-download'), 'Продолжить');
  assert.equal(await h.isHidden('#download-section'), false, 'a paused download keeps its area');
  await h.click('#btn-pause-download');
  await h.waitForCall('resume_download');
  assert.deepEqual(h.callsOf('resume_download')[0].args, TRANSFER);

  await h.emit('download-complete', { path: `${FOLDER}/Emberfall.zip` });
  transfers[1].resolve({ success: true, paused: false });
  await h.waitForCall('download_client_files');
  await h.waitForCall('delete_game_folder');
  assert.deepEqual(commands(), [
    'get_settings', 'select_download_folder', 'save_settings', 'start_download', 'pause_download', 'resume_download',
    'extract_archive', 'save_settings', 'force_enable_addons', 'check_client_updates', 'download_client_files',
    'delete_game_folder',
  ]);
  assert.deepEqual(h.callsOf('extract_archive')[0].args, { archivePath: `${FOLDER}/Emberfall.zip`, destDir: FOLDER });
  assert.deepEqual(h.callsOf('save_settings')[1].args, { gamePath: FOLDER, pendingArchive: null });
  assert.deepEqual(h.callsOf('check_client_updates')[0].args.files, FILES);
  assert.deepEqual(h.callsOf('download_client_files')[0].args, { files: NEWER });
  assert.equal(await h.page.inputValue('#input-game-path'), FOLDER);
  assert.equal((await h.message()).text, 'Клиент успешно загружен и распакован!');
  await h.click('#msg-btn-ok');
  await h.until(async () => (await h.message())?.text.startsWith('Клиент обновлён!'), 'the update report');
  await h.click('#msg-btn-ok');
  assert.equal(await h.text('#btn-play'), 'ИГРАТЬ');
  await h.runFor(2000);
});

test('a download left by an earlier run is offered with its sizes and resumed to the end, add-ons updated after it', async () => {
  const stored = { url: ARCHIVE.url, dest_dir: '/g', size: ARCHIVE.size, sha256: ARCHIVE.sha256, downloaded: 1610612736 };
  const addon = { name: 'EmberUI', version: '2.0', folder: 'EmberUI', url: 'https://cdn.emberfall.ru/addons/EmberUI.zip' };
  const resume = deferred();
  await h.load({
    get_settings: { ...NO_FOLDER, pending_archive: stored },
    get_manifest: { ...MANIFEST, addons: [addon] },
    resume_download: resume.answer,
    extract_archive: { success: true },
    check_addons: [{ ...addon, local_version: null, remote_version: '2.0', needs_update: true }],
    update_addon: { success: true },
    check_client_updates: UP_TO_DATE,
  });
  assert.equal(h.callsOf('check_addons').length, 0, 'no game folder yet: no add-ons to update');
  assert.equal(await h.text('#btn-resume-archive'), 'Продолжить загрузку клиента (1.50 GB из 4.00 GB)');
  assert.equal(await h.isHidden('#btn-resume-archive'), false);
  await h.screenshot('archive-resume-offer');
  await h.click('#btn-resume-archive');
  await h.waitForCall('resume_download');
  assert.deepEqual(h.callsOf('resume_download')[0].args, { ...TRANSFER, destDir: '/g' });
  assert.equal(await h.isHidden('#btn-resume-archive'), true);

  await h.emit('download-complete', { path: '/g/Emberfall.zip' });
  resume.resolve({ success: true, paused: false });
  await h.waitForCall('check_client_updates');
  assert.deepEqual(commands(), [
    'get_settings', 'resume_download', 'extract_archive', 'save_settings', 'check_addons', 'update_addon',
    'force_enable_addons', 'check_client_updates',
  ]);
  assert.equal(await h.text('#addon-status'), 'Аддоны: обновлено 1');
  assert.deepEqual(h.callsOf('save_settings')[0].args, { gamePath: '/g', pendingArchive: null });
  assert.equal(await h.text('#check-report-text'), 'Проверено 2 файлов: всё в порядке');
  await h.runFor(2000);

  // A stored download the page cannot continue is not offered.
  for (const broken of [{ ...stored, dest_dir: 5 }, { ...stored, url: '' }, 'Emberfall.zip']) {
    await h.load({ get_settings: { ...NO_FOLDER, pending_archive: broken }, get_manifest: MANIFEST });
    assert.equal(await h.isHidden('#btn-resume-archive'), true, JSON.stringify(broken));
  }
});

test('a stored download, kept without its link\'s token, continues from the manifest\'s link to the same archive', async () => {
  const signed = { ...ARCHIVE, url: `${ARCHIVE.url}?token=fresh` };
  const stored = { url: ARCHIVE.url, dest_dir: FOLDER, size: ARCHIVE.size, sha256: ARCHIVE.sha256, downloaded: 1024 };
  const cases = [
    { name: 'the same archive', archive: signed, url: signed.url },
    { name: 'another digest', archive: { ...signed, sha256: 'd'.repeat(64) }, url: ARCHIVE.url },
    { name: 'another size', archive: { ...signed, size: 1024 }, url: ARCHIVE.url },
  ];
  for (const c of cases) {
    await h.load({
      get_settings: { ...NO_FOLDER, pending_archive: stored },
      get_manifest: { ...MANIFEST, client: { ...MANIFEST.client, archive: c.archive } },
      resume_download: { success: true, paused: true },
    });
    await h.click('#btn-resume-archive');
    await h.waitForCall('resume_download');
    assert.deepEqual(h.callsOf('resume_download')[0].args, { ...TRANSFER, url: c.url }, c.name);
  }
});

test('a failed archive download is shown; a wrong digest also forgets it, a broken connection offers to continue', async () => {
  const cases = [
    { name: 'wrong digest', error: DIGEST_MISMATCH, saved: [{ pendingArchive: PENDING }, { pendingArchive: null }], offer: null },
    { name: 'connection lost', error: 'Сервер недоступен', saved: [{ pendingArchive: PENDING }],
      offer: 'Продолжить загрузку клиента (500.0 MB из 4.00 GB)' },
  ];
  for (const c of cases) {
    const settings = [NO_FOLDER, { ...NO_FOLDER, pending_archive: { ...PENDING, dest_dir: FOLDER, downloaded: 524288000 } }];
    await h.load({
      get_settings: () => settings.shift(),
      get_manifest: MANIFEST,
      select_download_folder: FOLDER,
      start_download: { error: c.error },
    });
    await h.click('#btn-play');
    await h.click('#msg-btn-archive');
    await h.until(async () => (await h.message()) !== null, `${c.name}: message`);
    assert.deepEqual(await h.message(), { text: `Ошибка загрузки: ${c.error}`, buttons: ['OK'] }, c.name);
    await h.runFor(2000);
    assert.deepEqual(h.callsOf('save_settings').map((call) => call.args), c.saved, c.name);
    assert.equal(h.callsOf('extract_archive').length, 0, c.name);
    assert.equal(await h.isHidden('#download-section'), true, c.name);
    assert.equal(await h.text('#btn-play'), 'УСТАНОВИТЬ', c.name);
    assert.equal(await h.isHidden('#btn-resume-archive'), c.offer === null, c.name);
    if (c.offer) assert.equal(await h.text('#btn-resume-archive'), c.offer, c.name);
  }
});

test('the archive is offered only when it has a URL, a size and a lower-case SHA-256', async () => {
  const cases = [
    { name: 'complete', archive: ARCHIVE, offered: true },
    { name: 'upper-case digest', archive: { ...ARCHIVE, sha256: 'C'.repeat(64) }, offered: false },
    { name: 'short digest', archive: { ...ARCHIVE, sha256: 'c'.repeat(63) }, offered: false },
    { name: 'no size', archive: { url: ARCHIVE.url, sha256: ARCHIVE.sha256 }, offered: false },
    { name: 'empty URL', archive: { ...ARCHIVE, url: '' }, offered: false },
    { name: 'not an object', archive: ARCHIVE.url, offered: false },
  ];
  for (const c of cases) {
    await h.load({ get_settings: NO_FOLDER, get_manifest: { ...MANIFEST, client: { ...MANIFEST.client, archive: c.archive } } });
    await h.click('#btn-play');
    assert.equal((await h.message()).buttons.includes('Скачать архивом'), c.offered, c.name);
  }
});
