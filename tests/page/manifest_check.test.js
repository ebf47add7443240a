// Manifest handling, the launcher-update offer and the client check.
'use strict';

const { test, before, after, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const { openHarness, reject, unreadable, deferred, FOLDER, NO_FOLDER } = require('./harness');

let h;
before(async () => { h = await openHarness(); });
after(async () => { await h.close(); });
afterEach(async () => { await h.assertClean(); });

const FILES = [
  { path: 'Emberfall.exe', sha256: 'a'.repeat(64), size: 1048576 },
  { path: 'Data/common.MPQ', sha256: 'b'.repeat(64), size: 1073741824 },
];

function manifest(overrides = {}) {
  return {
    launcher_version: '1.1.1',
    launcher_url: 'https://emberfall.ru/files/Emberfall-Setup.exe',
    client: { base_url: 'https://cdn.emberfall.ru/client/', files: FILES },
    extra: { ignored: true },
    ...overrides,
  };
}

const upToDate = { needs_update: false, files: [], total_size: 0, total_files: 0 };

test('client status line and play button by folder and manifest', async () => {
  const cases = [
    { name: 'manifest failed', settings: FOLDER, manifest: { error: 'error sending request for url (x)' },
      text: 'Сервер недоступен', cls: 'addon-error', play: 'ИГРАТЬ', verifyHidden: true },
    { name: 'no folder, files listed', settings: NO_FOLDER, manifest: manifest(),
      text: 'Укажите папку или скачайте', cls: 'addon-update', play: 'УСТАНОВИТЬ', verifyHidden: true },
    { name: 'no folder, no files', settings: NO_FOLDER, manifest: manifest({ client: { base_url: 'x', files: [] } }),
      text: 'Укажите папку игры', cls: 'addon-update', play: 'УСТАНОВИТЬ', verifyHidden: true },
    { name: 'folder, no files', settings: FOLDER, manifest: manifest({ client: { base_url: 'x', files: [] } }),
      text: 'Актуален', cls: 'addon-ok', play: 'ИГРАТЬ', verifyHidden: false },
    { name: 'folder, files, up to date', settings: FOLDER, manifest: manifest(),
      text: 'Актуален', cls: 'addon-ok', play: 'ИГРАТЬ', verifyHidden: false },
  ];
  for (const c of cases) {
    await h.load({ get_settings: c.settings, get_manifest: c.manifest, check_client_updates: upToDate });
    assert.equal(await h.text('#client-text'), c.text, c.name);
    assert.equal(await h.classOf('#client-text'), c.cls, c.name);
    assert.equal(await h.text('#btn-play'), c.play, c.name);
    assert.equal(await h.isHidden('#btn-verify'), c.verifyHidden, c.name);
    const checks = h.callsOf('check_client_updates').length;
    assert.equal(checks, c.name === 'folder, files, up to date' ? 1 : 0, c.name);
    const addons = h.callsOf('force_enable_addons').length;
    assert.equal(addons, c.settings.game_path && !c.manifest.error ? 1 : 0, c.name);
  }
  const colours = await h.page.evaluate(() => {
    const text = document.getElementById('client-text');
    const colour = (cls) => { text.className = cls; return getComputedStyle(text).color; };
    return ['', 'addon-ok', 'addon-update', 'addon-error'].map(colour);
  });
  assert.deepEqual(colours, ['rgb(154, 138, 92)', 'rgb(39, 174, 96)', 'rgb(243, 156, 18)', 'rgb(231, 76, 60)']);
});

test('no folder: the install dialog offers "Скачать клиент" only when the manifest lists files', async () => {
  await h.load({ get_settings: NO_FOLDER, get_manifest: manifest() });
  assert.equal(await h.classOf('#btn-play'), 'btn-install');
  await h.click('#btn-play');
  assert.deepEqual(await h.message(), {
    text: 'Папка с игрой не указана.\nУкажите папку с Emberfall.exe или скачайте клиент.',
    buttons: ['Отмена', 'Скачать клиент', 'Указать папку с игрой'],
  });
  await h.screenshot('install-dialog');
  await h.click('#msg-btn-cancel');
  assert.equal(await h.message(), null);
  assert.equal(h.callsOf('select_download_folder').length, 0);

  await h.load({ get_settings: NO_FOLDER, get_manifest: { error: 'error decoding response body' } });
  await h.click('#btn-play');
  assert.deepEqual(await h.message(), {
    text: 'Папка с игрой не указана.\nУкажите папку с Emberfall.exe.\nКлиент пока недоступен для скачивания.',
    buttons: ['Отмена', 'Указать папку с игрой'],
  });
});

test('launcher update offer follows the numeric version comparison', async () => {
  const cases = [
    ['1.10.0', '1.9.9', true],
    ['1.2', '1.2.0', false],
    ['1.2.0', '1.2', false],
    ['1.1.2', '1.1.1', true],
    ['1.1.1', '1.1.1', false],
    ['1.0.9', '1.1.1', false],
    ['2', '1.9.9', true],
    ['1.2-beta', '1.1', false],
    ['1.1.1.1', '1.1.1', true],
    ['', '1.1.1', false],
  ];
  for (const [remote, own, offered] of cases) {
    await h.load({ get_launcher_version: own, get_manifest: manifest({ launcher_version: remote }) });
    const shown = await h.message();
    assert.equal(shown !== null, offered, `${remote} against ${own}`);
    if (offered) {
      assert.deepEqual(shown, {
        text: `Доступна новая версия лаунчера: v${remote}.\nТекущая: v${own}`, buttons: ['Обновить'],
      });
    }
  }
});

test('"Обновить" downloads the installer and reports a failure with the error text', async () => {
  const update = deferred();
  await h.load({
    get_manifest: manifest({ launcher_version: '9.0' }),
    download_launcher_update: update.answer,
  });
  await h.screenshot('launcher-update-offer');
  await h.click('#msg-btn-update');
  assert.equal(await h.message(), null);
  assert.deepEqual(h.callsOf('download_launcher_update').map((c) => c.args),
    [{ url: 'https://emberfall.ru/files/Emberfall-Setup.exe' }]);
  assert.equal(await h.text('#msg-btn-update'), 'Загрузка...');
  assert.ok(await h.page.isDisabled('#msg-btn-update'));

  update.resolve({ error: 'Server returned 404' });
  await h.until(async () => (await h.message()) !== null, 'error message');
  assert.deepEqual(await h.message(), { text: 'Ошибка обновления:\nServer returned 404', buttons: ['OK'] });
  assert.equal(await h.text('#msg-btn-update'), 'Обновить');
  assert.ok(!(await h.page.isDisabled('#msg-btn-update')));
});

test('client check: progress, then the update size label', async () => {
  const cases = [
    [1073741824, '1024.0 MB'],
    [1073741825, '1.00 GB'],
    [1572864, '1.5 MB'],
    [1310720, '1.3 MB'], // exactly 1.25: the half goes up
    [1101005, '1.1 MB'], // 1.0500002 MB
    [1101004, '1.0 MB'], // 1.0499992 MB
    [1207959552, '1.13 GB'], // exactly 1.125: the half goes up
    [3495029637, '3.25 GB'], // 3.2549999 GB
    [3495029638, '3.26 GB'], // 3.2550000 GB
    [0, '0.0 MB'],
  ];
  const checks = [];
  await h.load({
    get_settings: FOLDER,
    get_manifest: manifest(),
    check_client_updates: () => { const d = deferred(); checks.push(d); return d.promise; },
  }, { waitFor: 'check_client_updates' });
  assert.equal(await h.text('#btn-play'), 'ПРОВЕРКА 0%');
  assert.ok(await h.page.isDisabled('#btn-play'));
  assert.ok(await h.page.isDisabled('#btn-verify'));
  assert.equal(await h.text('#client-text'), 'Проверка...');
  assert.equal(await h.classOf('#client-text'), '');
  assert.deepEqual(h.callsOf('check_client_updates')[0].args,
    { files: FILES, baseUrl: 'https://cdn.emberfall.ru/client/' });
  // Enabling add-ons does not wait for the check, but follows its start.
  assert.equal(h.callsOf('force_enable_addons').length, 1);
  const order = h.calls.map((c) => c.command);
  assert.ok(order.indexOf('check_client_updates') < order.indexOf('force_enable_addons'), String(order));

  await h.emit('update-check-progress', { checked: 1, total: 8 });
  assert.equal(await h.text('#btn-play'), 'ПРОВЕРКА 13%'); // 12.5 rounds up
  assert.equal(await h.text('#client-text'), 'Проверка... 1/8');
  await h.emit('update-check-progress', { checked: 1, total: 3 });
  assert.equal(await h.text('#btn-play'), 'ПРОВЕРКА 33%');

  for (const [i, [bytes, label]] of cases.entries()) {
    if (i > 0) {
      await h.click('#btn-verify');
      await h.waitForCall('check_client_updates', i + 1);
      assert.equal(await h.text('#btn-play'), 'ПРОВЕРКА 0%');
    }
    const pending = [{ path: 'Data/common.MPQ', url: 'https://cdn.emberfall.ru/client/Data/common.MPQ', size: bytes }];
    checks[i].resolve({ needs_update: true, files: pending, total_size: bytes, total_files: 1 });
    await h.until(async () => (await h.text('#client-text')).startsWith('Обновление'), 'check answer');
    assert.equal(await h.text('#client-text'), `Обновление: 1 файл(ов), ${label}`, `${bytes} bytes`);
    assert.equal(await h.classOf('#client-text'), 'addon-update');
    assert.equal(await h.text('#btn-play'), 'ОБНОВИТЬ');
    assert.equal(await h.classOf('#btn-play'), 'btn-install');
    assert.ok(!(await h.page.isDisabled('#btn-play')));
    assert.ok(!(await h.page.isDisabled('#btn-verify')));
  }
  await h.screenshot('update-needed');
});

test('client check error keeps the pending files of the previous check', async () => {
  const answers = [
    { needs_update: true, files: [{ path: 'a', url: 'u/a', size: 10 }], total_size: 10, total_files: 1 },
    { error: 'Permission denied (os error 13)' },
  ];
  await h.load({ get_settings: FOLDER, get_manifest: manifest(), check_client_updates: () => answers.shift() });
  assert.equal(await h.text('#btn-play'), 'ОБНОВИТЬ');
  await h.click('#btn-verify');
  await h.waitForCall('check_client_updates', 2);
  assert.equal(await h.text('#client-text'), 'Permission denied (os error 13)');
  assert.equal(await h.classOf('#client-text'), 'addon-error');
  assert.equal(await h.text('#btn-play'), 'ОБНОВИТЬ');
});

test('verify link: message without client files, ignored without a folder or while disabled', async () => {
  const m = manifest();
  await h.load({ get_settings: FOLDER, get_manifest: m, check_client_updates: upToDate });
  // The manifest can list no files on a later check: the link then explains instead.
  await h.page.evaluate(() => document.getElementById('btn-verify').click());
  await h.waitForCall('check_client_updates', 2);

  await h.load({ get_settings: FOLDER, get_manifest: { error: 'x' } });
  await h.page.evaluate(() => document.getElementById('btn-verify').click());
  assert.deepEqual(await h.message(), { text: 'Манифест клиента недоступен. Попробуйте позже.', buttons: ['OK'] });

  const check = deferred();
  await h.load({ get_settings: FOLDER, get_manifest: m, check_client_updates: check.answer }, { waitFor: 'check_client_updates' });
  await h.page.evaluate(() => document.getElementById('btn-verify').click());
  assert.equal(h.callsOf('check_client_updates').length, 1, 'disabled during a check');
  check.resolve(upToDate);
});

test('a refused call ends its flow silently and the page goes on', async () => {
  await h.load({
    get_settings: FOLDER,
    get_manifest: manifest(),
    check_client_updates: upToDate,
    get_server_status: reject('the status request was refused'),
    get_news: { news: [{ id: 1, title: 'Новость', content: 'Текст', date: '2025-03-05' }] },
  });
  assert.equal(await h.text('#status-text'), 'Проверка...');
  assert.equal(await h.message(), null);
  assert.equal(await h.text('#client-text'), 'Актуален');
  assert.equal(await h.text('.news-title'), 'Новость');
});

test('a refused check is shown in the status line and gives the buttons back', async () => {
  const refusal = 'invalid args `files` for command `check_client_updates`: [1].size: expected an integer';
  const needsUpdate = { needs_update: true, files: [{ path: 'a', url: 'u/a', size: 10 }], total_size: 10, total_files: 1 };
  const cases = [
    { name: 'first check refused', earlier: [], play: 'ИГРАТЬ', cls: 'btn-play' },
    { name: 'refused after a check that found files to fetch', earlier: [needsUpdate], play: 'ОБНОВИТЬ', cls: 'btn-install' },
  ];
  for (const c of cases) {
    const answers = [...c.earlier, reject(refusal)];
    await h.load({ get_settings: FOLDER, get_manifest: manifest(), check_client_updates: () => answers.shift() });
    if (c.earlier.length > 0) {
      await h.click('#btn-verify');
      await h.waitForCall('check_client_updates', 2);
    }
    assert.equal(await h.text('#client-text'), refusal, c.name);
    assert.equal(await h.classOf('#client-text'), 'addon-error', c.name);
    assert.equal(await h.text('#btn-play'), c.play, c.name);
    assert.equal(await h.classOf('#btn-play'), c.cls, c.name);
    assert.ok(!(await h.page.isDisabled('#btn-play')), c.name);
    assert.ok(!(await h.page.isDisabled('#btn-verify')), c.name);
  }
});

test('a manifest member that is missing or of another type counts as absent', async () => {
  const [file] = FILES;
  const client = (overrides) => ({ base_url: 'https://cdn.emberfall.ru/client/', files: [file], ...overrides });
  const cases = [
    { name: 'document null', doc: null, checked: null },
    { name: 'document an array', doc: [manifest()], checked: null },
    { name: 'no client', doc: manifest({ client: undefined }), checked: null },
    { name: 'client an array', doc: manifest({ client: [client({})] }), checked: null },
    { name: 'files a text', doc: manifest({ client: client({ files: 'Emberfall.exe' }) }), checked: null },
    { name: 'no base URL', doc: manifest({ client: client({ base_url: undefined }) }), checked: null },
    { name: 'base URL a number', doc: manifest({ client: client({ base_url: 7 }) }), checked: null },
    { name: 'unusable file records are skipped',
      doc: manifest({ client: client({ files: [null, 'a.exe', [file], { ...file, path: 5 }, { ...file, size: '5' },
        { ...file, size: -1 }, { path: 'x', size: 1 }, file] }) }),
      checked: [file] },
    { name: 'newer version without an installer URL', doc: manifest({ launcher_version: '9.0', launcher_url: undefined }),
      checked: FILES },
    { name: 'newer version with an installer URL of another type', doc: manifest({ launcher_version: '9.0', launcher_url: ['x'] }),
      checked: FILES },
    { name: 'version a number', doc: manifest({ launcher_version: 9 }), checked: FILES },
  ];
  for (const c of cases) {
    await h.load({ get_settings: FOLDER, get_manifest: c.doc, check_client_updates: upToDate });
    await h.waitForCall('force_enable_addons');
    assert.equal(await h.text('#client-text'), 'Актуален', c.name);
    assert.equal(await h.classOf('#client-text'), 'addon-ok', c.name);
    assert.equal(await h.isHidden('#btn-verify'), false, c.name);
    assert.deepEqual(h.callsOf('check_client_updates').map((call) => call.args.files), c.checked ? [c.checked] : [], c.name);
    assert.equal(await h.message(), null, `${c.name}: no update offer`);
  }
});

test('a refused or unreadable launcher update is shown and gives "Обновить" back', async () => {
  const refusal = 'invalid args `url` for command `download_launcher_update`: expected a string';
  const cases = [
    { name: 'refused', answer: reject(refusal), text: refusal },
    // A started installer ends the launcher; any answer means it did not start.
    { name: 'answered null', answer: null, text: unreadable('download_launcher_update') },
    { name: 'answered success', answer: { success: true }, text: unreadable('download_launcher_update') },
  ];
  for (const c of cases) {
    await h.load({ get_manifest: manifest({ launcher_version: '9.0' }), download_launcher_update: c.answer });
    await h.click('#msg-btn-update');
    await h.until(async () => (await h.message()) !== null, `${c.name}: message`);
    assert.deepEqual(await h.message(), { text: `Ошибка обновления:\n${c.text}`, buttons: ['OK'] }, c.name);
    assert.equal(await h.text('#msg-btn-update'), 'Обновить', c.name);
    assert.ok(!(await h.page.isDisabled('#msg-btn-update')), c.name);
  }
});

test('an unreadable check answer is shown in the status line and gives the buttons back', async () => {
  const file = { path: 'a', url: 'u/a', size: 10 };
  const needsUpdate = (overrides) => ({ needs_update: true, files: [file], total_size: 10, total_files: 1, ...overrides });
  const cases = [
    { name: 'null', answer: null },
    { name: 'a text', answer: 'Актуален' },
    { name: 'an array', answer: [upToDate] },
    { name: 'no needs_update', answer: { files: [], total_size: 0, total_files: 0 } },
    { name: 'needs_update a text', answer: { ...upToDate, needs_update: 'false' } },
    { name: 'files a text', answer: needsUpdate({ files: 'a' }) },
    { name: 'a file record null', answer: needsUpdate({ files: [null] }) },
    { name: 'a file without a URL', answer: needsUpdate({ files: [{ path: 'a', size: 10 }] }) },
    { name: 'total size a text', answer: needsUpdate({ total_size: '10' }) },
    { name: 'no file count', answer: needsUpdate({ total_files: undefined }) },
    { name: 'error that is no text', answer: { error: 13 } },
  ];
  for (const c of cases) {
    await h.load({ get_settings: FOLDER, get_manifest: manifest(), check_client_updates: c.answer });
    await h.until(async () => (await h.text('#client-text')) !== 'Проверка...', `${c.name}: check answered`);
    assert.equal(await h.text('#client-text'), unreadable('check_client_updates'), c.name);
    assert.equal(await h.classOf('#client-text'), 'addon-error', c.name);
    assert.equal(await h.text('#btn-play'), 'ИГРАТЬ', c.name);
    assert.ok(!(await h.page.isDisabled('#btn-play')), c.name);
    assert.ok(!(await h.page.isDisabled('#btn-verify')), c.name);
  }
});
