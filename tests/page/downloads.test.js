// Client update, full client download, progress, pause and the area reset.
'use strict';

const { test, before, after, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { openHarness, deferred, reject, unreadable, FOLDER, NO_FOLDER } = require('./harness');

let h;
before(async () => { h = await openHarness(); });
after(async () => { await h.close(); });
afterEach(async () => { await h.assertClean(); });

const FILES = [
  { path: 'Emberfall.exe', sha256: 'a'.repeat(64), size: 7340032 },
  { path: 'Data/ruRU/patch-ruRU.MPQ', sha256: 'b'.repeat(64), size: 3145728 },
];
const MANIFEST = {
  launcher_version: '1.1.1',
  launcher_url: 'https://emberfall.ru/files/Emberfall-Setup.exe',
  client: { base_url: 'https://cdn.emberfall.ru/client/', files: FILES },
};
const PENDING = [
  { path: 'Data/ruRU/patch-ruRU.MPQ', url: 'https://cdn.emberfall.ru/client/Data/ruRU/patch-ruRU.MPQ', size: 3145728 },
  { path: 'Wow.ini', url: 'https://cdn.emberfall.ru/client/Wow.ini', size: 1048576 },
];
const NEEDS_UPDATE = { needs_update: true, files: PENDING, total_size: 4194304, total_files: 2 };
const UP_TO_DATE = { needs_update: false, files: [], total_size: 0, total_files: 0 };

// Loads with an update pending and answers "Да" to the play button's question.
async function startUpdate(download, answers = {}) {
  const checks = [NEEDS_UPDATE];
  await h.load({
    get_settings: FOLDER,
    get_manifest: MANIFEST,
    check_client_updates: () => checks.shift() ?? UP_TO_DATE,
    download_client_files: download.answer,
    ...answers,
  });
  assert.equal(await h.text('#btn-play'), 'ОБНОВИТЬ');
  await h.click('#btn-play');
  assert.deepEqual(await h.message(), {
    text: 'Доступно обновление клиента: 2 файл(ов), 4.0 MB.\nОбновить перед запуском?',
    buttons: ['Да', 'Нет'],
  });
  await h.click('#msg-btn-yes');
  await h.waitForCall('download_client_files');
}

async function downloadArea() {
  return h.page.evaluate(() => ({
    hidden: document.getElementById('download-section').classList.contains('hidden'),
    width: document.getElementById('download-bar-fill').style.width,
    text: document.getElementById('download-bar-text').textContent,
    speed: document.getElementById('download-speed').textContent,
    eta: document.getElementById('download-eta').textContent,
    pause: document.getElementById('btn-pause-download').textContent,
  }));
}

test('client update: progress, completion, Cache deleted, then the two-paragraph report', async () => {
  const download = deferred();
  await startUpdate(download);
  assert.deepEqual(h.callsOf('download_client_files')[0].args, { files: PENDING });
  assert.equal(await h.text('#btn-play'), 'ОБНОВЛЕНИЕ...');
  assert.ok(await h.page.isDisabled('#btn-play'));
  assert.equal((await downloadArea()).hidden, false);

  await h.emit('client-update-progress', {
    file_index: 1, total_files: 2, current_file: 'Data/ruRU/patch-ruRU.MPQ',
    downloaded_bytes: 1572864, total_bytes: 4194304, speed: 2621440, percent: 37.5,
  });
  assert.deepEqual(await downloadArea(), {
    hidden: false, width: '37.5%', text: '37.5% — 1.5 MB / 4.0 MB', speed: '2.5 MB/s',
    eta: '[1/2] patch-ruRU.MPQ', pause: 'Пауза',
  });
  await h.screenshot('download-in-progress');
  await h.emit('client-update-progress', {
    file_index: 2, total_files: 2, current_file: 'Wow.ini',
    downloaded_bytes: 2150000000, total_bytes: 2150000000, speed: 157287, percent: 99.95,
  });
  assert.deepEqual(await downloadArea(), {
    hidden: false, width: '100%', text: '100.0% — 2.00 GB / 2.00 GB', speed: '0.2 MB/s',
    eta: '[2/2] Wow.ini', pause: 'Пауза',
  });
  await h.emit('client-update-complete', {});
  assert.equal((await downloadArea()).text, 'Готово!');
  assert.equal((await downloadArea()).width, '100%');

  download.resolve({ success: true, files_done: 2, bytes: 4194304 });
  await h.waitForCall('delete_game_folder');
  assert.deepEqual(h.callsOf('delete_game_folder')[0].args, { folderName: 'Cache' });
  await h.until(async () => (await h.message()) !== null, 'report');
  assert.deepEqual(await h.message(), {
    text: 'Клиент обновлён! Файлов: 2\n\nПапка Cache была автоматически очищена.', buttons: ['OK'],
  });
  // The report was shown only after the deletion was asked for.
  const order = h.calls.map((c) => c.command);
  assert.ok(order.indexOf('delete_game_folder') > order.indexOf('download_client_files'));
  await h.screenshot('message-box');
  assert.equal(await h.text('#client-text'), 'Актуален');
  assert.equal(await h.text('#btn-play'), 'ИГРАТЬ');
  assert.ok(!(await h.page.isDisabled('#btn-play')));

  await h.runFor(1999);
  assert.equal((await downloadArea()).hidden, false);
  await h.runFor(1);
  assert.deepEqual(await downloadArea(), { hidden: true, width: '0%', text: '0%', speed: '', eta: '', pause: 'Пауза' });
  assert.equal(h.callsOf('check_client_updates').length, 1, 'no check after a successful update');
});

test('block maps go from the manifest through the check to the download; "до" only before a size the check marks as an upper bound', async () => {
  const map = (name) => ({ url: `https://cdn.emberfall.ru/maps/${name}.blockmap`, size: 4096, sha256: 'c'.repeat(64) });
  const manifestFiles = [
    { ...FILES[0], blocks: map('Emberfall.exe') },
    { ...FILES[1], blocks: { ...map('patch-ruRU.MPQ'), sha256: 'not a digest' } },
    { path: 'Wow.ini', sha256: 'd'.repeat(64), size: 1048576 },
  ];
  // As the check answers them: the first with the map it was given.
  const pending = [{ ...PENDING[0], sha256: 'b'.repeat(64), blocks: map('patch-ruRU.MPQ') }, PENDING[1]];
  const bounded = { ...NEEDS_UPDATE, files: pending, delta_files: 1, total_size_is_upper_bound: true };
  const exact = { ...NEEDS_UPDATE, files: pending };
  const shown = async () => ({
    status: await h.text('#client-text'),
    report: await h.text('#check-report-text'),
    question: await h.click('#btn-play').then(() => h.message()).then((m) => m.text),
  });

  const checks = [bounded, exact];
  const downloads = [deferred(), deferred()];
  const manifest = { ...MANIFEST, client: { ...MANIFEST.client, files: manifestFiles } };
  await h.load({
    get_settings: FOLDER,
    get_manifest: manifest,
    check_client_updates: () => checks.shift() ?? UP_TO_DATE,
    download_client_files: () => downloads[h.callsOf('download_client_files').length - 1].promise,
  });
  // A broken map is left out for its file alone: that file is fetched whole.
  assert.deepEqual(h.callsOf('check_client_updates')[0].args, {
    files: [manifestFiles[0], FILES[1], manifestFiles[2]], baseUrl: 'https://cdn.emberfall.ru/client/',
  });
  assert.deepEqual(await shown(), {
    status: 'Обновление: 2 файл(ов), до 4.0 MB',
    report: 'Нужно обновить 2 из 3 (до 4.0 MB)',
    question: 'Доступно обновление клиента: 2 файл(ов), до 4.0 MB.\nОбновить перед запуском?',
  });
  await h.screenshot('update-size-upper-bound');
  await h.click('#msg-btn-yes');
  await h.waitForCall('download_client_files');
  assert.deepEqual(h.callsOf('download_client_files')[0].args, { files: pending });
  // What the download took from the older copies closes its report.
  await h.emit('client-update-complete', { files: 2, bytes: 1048576, seconds: 1, bytes_reused: 3145728 });
  downloads[0].resolve({ success: true, files_done: 2, bytes: 1048576 });
  await h.until(async () => (await h.message()) !== null, 'report');
  assert.equal((await h.message()).text,
    'Клиент обновлён! Файлов: 2\nВзято из прежних файлов: 3.0 MB\n\nПапка Cache была автоматически очищена.');
  await h.click('#msg-btn-ok');

  // A check with no file to rebuild says the size as it always did, and a
  // download that reused nothing says nothing of it.
  await h.click('#btn-verify');
  await h.waitForCall('check_client_updates', 2);
  assert.deepEqual(await shown(), {
    status: 'Обновление: 2 файл(ов), 4.0 MB',
    report: 'Нужно обновить 2 из 3 (4.0 MB)',
    question: 'Доступно обновление клиента: 2 файл(ов), 4.0 MB.\nОбновить перед запуском?',
  });
  await h.click('#msg-btn-yes');
  await h.waitForCall('download_client_files', 2);
  assert.deepEqual(h.callsOf('download_client_files')[1].args, { files: pending });
  await h.emit('client-update-complete', { files: 2, bytes: 4194304, seconds: 1 });
  downloads[1].resolve({ success: true, files_done: 2, bytes: 4194304 });
  await h.until(async () => (await h.message()) !== null, 'report');
  assert.equal((await h.message()).text, 'Клиент обновлён! Файлов: 2\n\nПапка Cache была автоматически очищена.');
});

test('a second question answered during a download starts no second one, and keys press nothing under a message', async () => {
  const download = deferred();
  await h.load({
    get_settings: FOLDER,
    get_manifest: MANIFEST,
    check_client_updates: NEEDS_UPDATE,
    download_client_files: download.answer,
  });
  await h.click('#btn-play');
  // The play button gave its focus up: Enter and Space queue no second question.
  assert.notEqual(await h.page.evaluate(() => document.activeElement && document.activeElement.id), 'btn-play');
  await h.page.keyboard.press('Enter');
  await h.page.keyboard.press('Space');
  // Reached anyway (by script here), the button queues a question behind the first.
  await h.page.evaluate(() => document.getElementById('btn-play').click());
  await h.settle();
  await h.click('#msg-btn-yes');
  await h.waitForCall('download_client_files');
  assert.deepEqual((await h.message()).buttons, ['Да', 'Нет']);
  await h.click('#msg-btn-yes');
  assert.equal(await h.message(), null, 'only the one queued question');
  assert.equal(h.callsOf('download_client_files').length, 1);
  assert.equal(await h.text('#btn-play'), 'ОБНОВЛЕНИЕ...');

  download.resolve({ paused: true, files_done: 0, remaining_files: PENDING });
  await h.until(async () => h.callsOf('check_client_updates').length === 2, 'the check after the pause');
  await h.runFor(2000);
});

test('pause: the answer marked paused resets the area after 2000 ms and runs a new check', async () => {
  const download = deferred();
  await startUpdate(download);
  await h.click('#btn-pause-download');
  assert.equal(await h.text('#btn-pause-download'), 'Продолжить');
  assert.equal(h.callsOf('pause_download').length, 1);
  // Pressing again before the download answers asks no archive resume: there is none.
  await h.click('#btn-pause-download');
  assert.equal(await h.text('#btn-pause-download'), 'Пауза');
  assert.equal(h.callsOf('resume_download').length, 0);
  await h.click('#btn-pause-download');

  download.resolve({ paused: true, files_done: 1, remaining_files: 1 });
  await h.waitForCall('check_client_updates', 2);
  assert.equal(await h.message(), null, 'no success message');
  assert.equal(await h.text('#client-text'), 'Актуален');
  assert.equal((await downloadArea()).hidden, false);
  await h.runFor(2000);
  assert.equal((await downloadArea()).hidden, true);
  assert.equal(await h.text('#btn-play'), 'ИГРАТЬ');
});

test('a download started within 2000 ms of a reset keeps its area visible', async () => {
  const downloads = [deferred(), deferred()];
  const checks = [NEEDS_UPDATE, NEEDS_UPDATE];
  await h.load({
    get_settings: FOLDER,
    get_manifest: MANIFEST,
    check_client_updates: () => checks.shift() ?? UP_TO_DATE,
    download_client_files: () => downloads[h.callsOf('download_client_files').length - 1].promise,
  });
  await h.click('#btn-play');
  await h.click('#msg-btn-yes');
  await h.waitForCall('download_client_files');
  downloads[0].resolve({ error: 'Server returned 503', files_done: 0 });
  await h.waitForCall('check_client_updates', 2);
  assert.deepEqual(await h.message(), { text: 'Ошибка обновления: Server returned 503', buttons: ['OK'] });
  await h.click('#msg-btn-ok');
  await h.runFor(1000);
  await h.click('#btn-play');
  await h.click('#msg-btn-yes');
  await h.waitForCall('download_client_files', 2);
  await h.runFor(1500);
  assert.equal((await downloadArea()).hidden, false);
  downloads[1].resolve({ success: true, files_done: 2, bytes: 1 });
});

test('"Нет" to the update question neither updates nor starts the game', async () => {
  await h.load({ get_settings: FOLDER, get_manifest: MANIFEST, check_client_updates: NEEDS_UPDATE });
  await h.click('#btn-play');
  await h.click('#msg-btn-cancel');
  assert.equal(h.callsOf('download_client_files').length, 0);
  assert.equal(h.callsOf('launch_game').length, 0);
});

test('full client download: folder, saved path, every file with its URL, success report', async () => {
  const download = deferred();
  await h.load({
    get_settings: NO_FOLDER,
    get_manifest: MANIFEST,
    select_download_folder: '/home/player/Games/Emberfall',
    download_client_files: download.answer,
  });
  await h.click('#btn-play');
  await h.click('#msg-btn-download');
  await h.waitForCall('download_client_files');
  assert.deepEqual(h.callsOf('save_settings').map((c) => c.args), [{ gamePath: '/home/player/Games/Emberfall' }]);
  assert.equal(await h.page.inputValue('#input-game-path'), '/home/player/Games/Emberfall');
  assert.deepEqual(h.callsOf('download_client_files')[0].args.files,
    FILES.map((f) => ({ ...f, url: `https://cdn.emberfall.ru/client/${f.path}` })));
  assert.equal(await h.text('#btn-play'), 'ЗАГРУЗКА...');
  // A download runs: the play button ignores clicks.
  await h.page.evaluate(() => document.getElementById('btn-play').click());
  assert.equal(await h.message(), null);

  download.resolve({ success: true, files_done: 2, bytes: 10485760 });
  await h.until(async () => (await h.message()) !== null, 'report');
  assert.deepEqual(await h.message(), { text: 'Клиент успешно загружен! Файлов: 2', buttons: ['OK'] });
  assert.equal(await h.text('#client-text'), 'Актуален');
  assert.equal(await h.text('#btn-play'), 'ИГРАТЬ');
  await h.waitForCall('force_enable_addons');
  assert.equal(h.callsOf('check_client_updates').length, 0);
});

test('full client download: cancelled folder choice, failure, pause', async () => {
  await h.load({ get_settings: NO_FOLDER, get_manifest: MANIFEST, select_download_folder: null });
  await h.click('#btn-play');
  await h.click('#msg-btn-download');
  await h.waitForCall('select_download_folder');
  assert.equal(h.callsOf('save_settings').length, 0);
  assert.equal(h.callsOf('download_client_files').length, 0);

  const answers = [{ error: 'Write failed: No space left on device (os error 28)', files_done: 1 }, { paused: true, files_done: 1, remaining_files: 1 }];
  for (const answer of answers) {
    await h.load({
      get_settings: NO_FOLDER, get_manifest: MANIFEST, select_download_folder: '/g',
      download_client_files: answer, check_client_updates: UP_TO_DATE,
    });
    await h.click('#btn-play');
    await h.click('#msg-btn-download');
    await h.waitForCall('check_client_updates');
    const shown = await h.message();
    if (answer.error) {
      assert.deepEqual(shown, { text: `Ошибка загрузки: ${answer.error}`, buttons: ['OK'] });
    } else {
      assert.equal(shown, null);
    }
    await h.runFor(2000);
    assert.equal((await downloadArea()).hidden, true);
  }
});

test('archive download handlers: progress texts and time left', async () => {
  await h.load({ get_settings: FOLDER, get_manifest: MANIFEST, check_client_updates: UP_TO_DATE });
  await h.emit('download-progress', { percent: 12.25, downloaded: 524288000, total: 4294967296, speed: 3145728, remaining: 1245.7 });
  let area = await downloadArea();
  assert.equal(area.text, '12.3% — 500.0 MB / 4.00 GB');
  assert.equal(area.width, '12.3%');
  assert.equal(area.speed, '3.0 MB/s');
  assert.equal(area.eta, '~20 мин 45 сек');
  await h.emit('download-progress', { percent: 0, downloaded: 1048576, total: 0, speed: 0, remaining: 0 });
  area = await downloadArea();
  assert.equal(area.text, '0.0% — 1.0 MB / ? MB');
  assert.equal(area.eta, '~20 мин 45 сек', 'kept when nothing is estimated');
  await h.emit('download-progress', { percent: 99, downloaded: 1, total: 2, speed: 0, remaining: 59.9 });
  assert.equal((await downloadArea()).eta, '~59 сек');
  await h.emit('download-complete', { path: '/tmp/client.zip' });
  area = await downloadArea();
  assert.equal(area.text, 'Распаковка...');
  assert.equal(area.speed, '');
  assert.equal(h.callsOf('extract_archive').length, 0, 'no archive download was started by the page');
});

test('client download estimate: after the file as the archive download writes it, nothing for null', async () => {
  await h.load({ get_settings: FOLDER, get_manifest: MANIFEST, check_client_updates: UP_TO_DATE });
  const progress = {
    file_index: 2, total_files: 3, current_file: 'Data/ruRU/patch-ruRU.MPQ',
    downloaded_bytes: 1048576, total_bytes: 4194304, speed: 1048576, percent: 25,
  };
  const cases = [
    { eta_seconds: 1245.7, eta: '[2/3] patch-ruRU.MPQ — ~20 мин 45 сек' },
    { eta_seconds: 59.9, eta: '[2/3] patch-ruRU.MPQ — ~59 сек' },
    { eta_seconds: null, eta: '[2/3] patch-ruRU.MPQ' },
  ];
  for (const c of cases) {
    await h.emit('client-update-progress', { ...progress, eta_seconds: c.eta_seconds });
    assert.equal((await downloadArea()).eta, c.eta, `eta_seconds ${c.eta_seconds}`);
  }
});

test('sizes in the progress text follow the table the back end is held to', async () => {
  const table = JSON.parse(fs.readFileSync(path.join(__dirname, '..', 'data', 'size_labels.json'), 'utf8'));
  await h.load({ get_settings: FOLDER, get_manifest: MANIFEST, check_client_updates: UP_TO_DATE });
  for (const row of table) {
    await h.emit('client-update-progress', {
      file_index: 1, total_files: 1, current_file: 'a', downloaded_bytes: row.bytes, total_bytes: 0,
      speed: 0, percent: 0, eta_seconds: null,
    });
    assert.equal((await downloadArea()).text, `0.0% — ${row.label} / 0.0 MB`, row.case);
  }
});

test('a broken connection: the retry text counts down until bytes flow again, in either download', async () => {
  const download = deferred();
  await startUpdate(download);
  const progress = {
    file_index: 1, total_files: 2, current_file: 'Data/ruRU/patch-ruRU.MPQ',
    downloaded_bytes: 1572864, total_bytes: 4194304, speed: 2621440, percent: 37.5, eta_seconds: 1,
  };
  const retry = { path: 'Data/ruRU/patch-ruRU.MPQ', attempt: 1, wait_seconds: 4, reason: 'connection reset' };
  await h.emit('client-update-progress', progress);
  await h.emit('transfer-retry', retry);
  let area = await downloadArea();
  assert.equal(area.text, 'Связь прервана, повтор через 4 с…');
  assert.equal(area.speed, '', 'nothing flows while it waits');
  assert.equal(area.width, '37.5%', 'what arrived stays on the bar');
  await h.runFor(1000);
  assert.equal((await downloadArea()).text, 'Связь прервана, повтор через 3 с…');
  await h.runFor(5000);
  assert.equal((await downloadArea()).text, 'Связь прервана, повтор через 0 с…', 'the count stops at 0');

  await h.emit('transfer-retry', { ...retry, attempt: 2, wait_seconds: 7.5 });
  assert.equal((await downloadArea()).text, 'Связь прервана, повтор через 8 с…');
  await h.emit('client-update-progress', { ...progress, downloaded_bytes: 2097152, percent: 50 });
  area = await downloadArea();
  assert.equal(area.text, '50.0% — 2.0 MB / 4.0 MB');
  assert.equal(area.speed, '2.5 MB/s');
  await h.runFor(2000);
  assert.equal((await downloadArea()).text, '50.0% — 2.0 MB / 4.0 MB', 'the count is over once bytes flow');

  await h.emit('download-progress', { percent: 10, downloaded: 1048576, total: 10485760, speed: 1048576, remaining: 9 });
  await h.emit('transfer-retry', { path: '/tmp/client.zip', attempt: 1, wait_seconds: 2, reason: 'timed out' });
  assert.equal((await downloadArea()).text, 'Связь прервана, повтор через 2 с…');
  await h.emit('download-progress', { percent: 20, downloaded: 2097152, total: 10485760, speed: 1048576, remaining: 8 });
  assert.equal((await downloadArea()).text, '20.0% — 2.0 MB / 10.0 MB');

  download.resolve({ success: true, files_done: 2, bytes: 4194304 });
  await h.waitForCall('delete_game_folder');
  await h.runFor(2000);
});

test('a refused or unreadable download ends like a failed one: shown, area reset, play button back', async () => {
  const refusal = 'invalid args `files` for command `download_client_files`: [0].url: expected a string';
  const done = { success: true, files_done: 2, bytes: 4194304 };
  const updateFailed = (text) => `Ошибка обновления: ${text}`;
  const downloadFailed = (text) => `Ошибка загрузки: ${text}`;
  const cases = [
    { name: 'update refused', flow: 'update', answers: { download_client_files: reject(refusal) },
      text: updateFailed(refusal), checks: 2 },
    { name: 'update answered null', flow: 'update', answers: { download_client_files: null },
      text: updateFailed(unreadable('download_client_files')), checks: 2 },
    { name: 'update answered a text', flow: 'update', answers: { download_client_files: 'done' },
      text: updateFailed(unreadable('download_client_files')), checks: 2 },
    { name: 'success without a file count', flow: 'update', answers: { download_client_files: { success: true, bytes: 1 } },
      text: updateFailed(unreadable('download_client_files')), checks: 2 },
    { name: 'error that is no text', flow: 'update', answers: { download_client_files: { error: { code: 28 }, files_done: 0 } },
      text: updateFailed(unreadable('download_client_files')), checks: 2 },
    { name: 'Cache deletion refused after the update', flow: 'update',
      answers: { download_client_files: done, delete_game_folder: reject('command `delete_game_folder` not found') },
      text: 'Клиент обновлён! Файлов: 2\n\nПапка Cache была автоматически очищена.', checks: 1 },
    { name: 'full download refused', flow: 'full', answers: { download_client_files: reject(refusal) },
      text: downloadFailed(refusal), checks: 1 },
    { name: 'full download answered an array', flow: 'full', answers: { download_client_files: [done] },
      text: downloadFailed(unreadable('download_client_files')), checks: 1 },
    { name: 'folder choice refused', flow: 'full', answers: { select_download_folder: reject('the folder picker is gone') },
      text: downloadFailed('the folder picker is gone'), checks: 0, play: 'УСТАНОВИТЬ' },
    { name: 'folder choice answered an object', flow: 'full', answers: { select_download_folder: { path: '/g' } },
      text: downloadFailed(unreadable('select_download_folder')), checks: 0, play: 'УСТАНОВИТЬ' },
    { name: 'saving the folder refused', flow: 'full', answers: { save_settings: reject('invalid args `gamePath`') },
      text: downloadFailed('invalid args `gamePath`'), checks: 0, play: 'УСТАНОВИТЬ' },
  ];
  for (const c of cases) {
    // An update starts from a check that found files; the full download from no folder.
    const checks = c.flow === 'update' ? [NEEDS_UPDATE] : [];
    await h.load({
      get_settings: c.flow === 'update' ? FOLDER : NO_FOLDER,
      get_manifest: MANIFEST,
      check_client_updates: () => checks.shift() ?? UP_TO_DATE,
      select_download_folder: '/g',
      download_client_files: done,
      ...c.answers,
    });
    await h.click('#btn-play');
    await h.click(c.flow === 'update' ? '#msg-btn-yes' : '#msg-btn-download');
    await h.until(async () => (await h.message()) !== null, `${c.name}: message`);
    assert.deepEqual(await h.message(), { text: c.text, buttons: ['OK'] }, c.name);
    await h.click('#msg-btn-ok');
    await h.runFor(2000);
    assert.equal((await downloadArea()).hidden, true, c.name);
    assert.equal(await h.text('#btn-play'), c.play ?? 'ИГРАТЬ', c.name);
    assert.ok(!(await h.page.isDisabled('#btn-play')), c.name);
    assert.equal(h.callsOf('check_client_updates').length, c.checks, c.name);
    if (c.play === 'УСТАНОВИТЬ') {
      // No folder was taken: the button still offers the installation, not the game.
      await h.click('#btn-play');
      assert.deepEqual((await h.message())?.buttons, ['Отмена', 'Скачать клиент', 'Указать папку с игрой'], c.name);
    }
  }
});

test('a refused or unreadable pause is shown and the button offers the pause again', async () => {
  const cases = [
    { name: 'refused', answer: reject('command `pause_download` not found'), text: 'command `pause_download` not found' },
    { name: 'answered null', answer: null, text: unreadable('pause_download') },
  ];
  for (const c of cases) {
    const download = deferred();
    await startUpdate(download, { pause_download: c.answer });
    await h.click('#btn-pause-download');
    await h.until(async () => (await h.message()) !== null, `${c.name}: message`);
    assert.deepEqual(await h.message(), { text: c.text, buttons: ['OK'] }, c.name);
    await h.click('#msg-btn-ok');
    assert.equal(await h.text('#btn-pause-download'), 'Пауза', c.name);
    assert.equal(await h.text('#btn-play'), 'ОБНОВЛЕНИЕ...', `${c.name}: the download runs on`);
    download.resolve({ success: true, files_done: 2, bytes: 4194304 });
    await h.waitForCall('delete_game_folder');
    await h.runFor(2000);
  }
});
