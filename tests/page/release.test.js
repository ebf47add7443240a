// The page and a signed release: a manifest the launcher refused, and the
// commands that refuse what the release does not list.
'use strict';

const { test, before, after, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const { openHarness, FOLDER, NO_FOLDER } = require('./harness');

let h;
before(async () => { h = await openHarness(); });
after(async () => { await h.close(); });
afterEach(async () => { await h.assertClean(); });

const FILES = [
  { path: 'Emberfall.exe', sha256: 'a'.repeat(64), size: 7340032 },
  { path: 'Data/common.MPQ', sha256: 'b'.repeat(64), size: 3145728 },
];
const ARCHIVE = { url: 'https://cdn.emberfall.ru/Emberfall.zip', size: 4294967296, sha256: 'c'.repeat(64) };
const ADDON = { name: 'EmberUI', version: '2.0', folder: 'EmberUI', url: 'https://cdn.emberfall.ru/addons/EmberUI.zip' };
const MANIFEST = {
  release: { version: 7, expires: '2027-01-31T00:00:00Z' },
  launcher_version: '1.1.1',
  launcher_url: 'https://emberfall.ru/files/Emberfall-Setup.exe',
  launcher_sha256: 'd'.repeat(64),
  client: { base_url: 'https://cdn.emberfall.ru/client/', files: FILES, archive: ARCHIVE },
  addons: [ADDON],
};
// A download an earlier run left unfinished.
const STORED = { url: ARCHIVE.url, dest_dir: '/games/new', size: ARCHIVE.size, sha256: ARCHIVE.sha256, downloaded: 1073741824 };
const UP_TO_DATE = { needs_update: false, files: [], total_size: 0, total_files: 0 };
const NEEDS_UPDATE = {
  needs_update: true, files: [{ path: 'Data/common.MPQ', url: 'https://cdn.emberfall.ru/client/Data/common.MPQ', size: 3145728 }],
  total_size: 3145728, total_files: 1,
};

test('a refused release: its text in the client panel, ИГРАТЬ kept, nothing offered; other failures as before', async () => {
  const cases = [
    { name: 'signature', answer: { error: 'Подпись манифеста не прошла проверку', release: 'signature' },
      text: 'Подпись манифеста не прошла проверку', offer: false },
    { name: 'rollback', answer: { error: 'Манифест старее уже полученного', release: 'older' },
      text: 'Манифест старее уже полученного', offer: false },
    { name: 'expiry', answer: { error: 'Срок действия манифеста истёк', release: 'expired' },
      text: 'Срок действия манифеста истёк', offer: false },
    { name: 'unreadable release',
      answer: { error: 'Подписанный манифест не читается: release.version: не целое число', release: 'unreadable' },
      text: 'Подписанный манифест не читается: release.version: не целое число', offer: false },
    { name: 'network failure', answer: { error: 'error sending request for url (x)' },
      text: 'Сервер недоступен', offer: true },
    { name: 'network failure, empty kind', answer: { error: 'error sending request for url (x)', release: '' },
      text: 'Сервер недоступен', offer: true },
  ];
  for (const c of cases) {
    // An installed game: the status says why, the game still starts, nothing is checked or fetched.
    await h.load({ get_settings: { ...FOLDER, pending_archive: STORED }, get_manifest: c.answer });
    assert.equal(await h.text('#client-text'), c.text, c.name);
    assert.equal(await h.classOf('#client-text'), 'addon-error', c.name);
    assert.equal(await h.text('#btn-play'), 'ИГРАТЬ', c.name);
    assert.equal(await h.classOf('#btn-play'), 'btn-play', c.name);
    assert.equal(await h.message(), null, `${c.name}: no launcher update offered`);
    assert.equal(await h.isHidden('#btn-resume-archive'), !c.offer, `${c.name}: the stored download`);
    assert.equal(await h.isHidden('#btn-verify'), true, c.name);
    await h.click('#btn-play');
    await h.waitForCall('launch_game');
    assert.equal(await h.message(), null, c.name);
    await h.runFor(3000);
    assert.equal(await h.text('#btn-play'), 'ИГРАТЬ', c.name);
    assert.deepEqual(h.calls.map((call) => call.command).filter((command) => command !== 'get_server_status'
      && command !== 'get_news'), ['get_settings', 'get_launcher_version', 'get_manifest', 'launch_game'], c.name);

    // No game folder: no download is offered, only a folder to choose.
    await h.load({ get_settings: NO_FOLDER, get_manifest: c.answer });
    assert.equal(await h.text('#client-text'), c.text, c.name);
    assert.equal(await h.text('#btn-play'), 'УСТАНОВИТЬ', c.name);
    await h.click('#btn-play');
    assert.deepEqual(await h.message(), {
      text: 'Папка с игрой не указана.\nУкажите папку с Emberfall.exe.\nКлиент пока недоступен для скачивания.',
      buttons: ['Отмена', 'Указать папку с игрой'],
    }, c.name);
  }
});

test('a command the verified release does not allow ends its flow with its refusal shown', async () => {
  const notListed = (what) => `Нет в подписанном манифесте: ${what}`;
  const message = async () => (await h.message())?.text ?? null;
  const cases = [
    { command: 'check_client_updates', answers: { get_settings: FOLDER }, text: notListed('Data/common.MPQ'),
      drive: async () => {}, shown: async () => ({ status: await h.text('#client-text'), cls: await h.classOf('#client-text') }),
      expected: { status: notListed('Data/common.MPQ'), cls: 'addon-error' } },
    { command: 'download_client_files', answers: { get_settings: FOLDER, check_client_updates: NEEDS_UPDATE },
      text: notListed('Data/common.MPQ'), extra: { files_done: 0 },
      drive: async () => { await h.click('#btn-play'); await h.click('#msg-btn-yes'); },
      shown: message, expected: `Ошибка обновления: ${notListed('Data/common.MPQ')}` },
    { command: 'start_download', answers: { select_download_folder: '/games/new' }, text: notListed(ARCHIVE.url),
      drive: async () => { await h.click('#btn-play'); await h.click('#msg-btn-archive'); },
      shown: message, expected: `Ошибка загрузки: ${notListed(ARCHIVE.url)}` },
    { command: 'resume_download', answers: { get_settings: { ...NO_FOLDER, pending_archive: STORED } },
      text: 'Нет проверенного манифеста', drive: () => h.click('#btn-resume-archive'),
      shown: message, expected: 'Ошибка загрузки: Нет проверенного манифеста' },
    { command: 'extract_archive',
      answers: { get_settings: { ...NO_FOLDER, pending_archive: STORED }, resume_download: { success: true } },
      text: 'Архив не совпадает с подписанным манифестом',
      drive: async () => {
        await h.click('#btn-resume-archive');
        await h.waitForCall('resume_download');
        await h.emit('download-complete', { path: '/games/new/Emberfall.zip' });
      },
      shown: message, expected: 'Ошибка распаковки: Архив не совпадает с подписанным манифестом' },
    { command: 'update_addon',
      answers: { get_settings: FOLDER, check_client_updates: UP_TO_DATE,
        check_addons: [{ ...ADDON, local_version: '1.0', remote_version: '2.0', needs_update: true }] },
      text: notListed('EmberUI'), drive: async () => {},
      shown: async () => ({ status: await h.text('#addon-status'), cls: await h.classOf('#addon-status') }),
      expected: { status: notListed('EmberUI'), cls: 'addon-error' } },
    { command: 'download_launcher_update', answers: {}, manifest: { launcher_version: '9.0' },
      text: 'Подписанный манифест не предлагает более новый лаунчер', drive: () => h.click('#msg-btn-update'),
      shown: message, expected: 'Ошибка обновления:\nПодписанный манифест не предлагает более новый лаунчер' },
    { command: 'launch_game', answers: { get_settings: FOLDER, check_client_updates: UP_TO_DATE },
      text: 'Emberfall.exe не совпадает с подписанным манифестом', drive: () => h.click('#btn-play'),
      shown: message, expected: 'Emberfall.exe не совпадает с подписанным манифестом' },
  ];
  for (const c of cases) {
    await h.load({
      get_manifest: { ...MANIFEST, ...c.manifest },
      check_addons: [],
      ...c.answers,
      [c.command]: { error: c.text, ...c.extra },
    });
    await c.drive();
    await h.waitForCall(c.command);
    await h.until(async () => JSON.stringify(await c.shown()) === JSON.stringify(c.expected), `${c.command}: the refusal shown`);
    // Whatever held the play button gives it back.
    await h.runFor(3000);
    assert.equal(await h.page.isDisabled('#btn-play'), false, c.command);
    assert.equal(await h.isHidden('#download-section'), true, c.command);
  }
});
