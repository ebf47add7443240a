// Add-on updates, the check report and its file list, the full check, the diagnostics copy and the signed self-update.
'use strict';

const { test, before, after, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const { openHarness, NEVER, FOLDER } = require('./harness');

let h;
before(async () => { h = await openHarness(); });
after(async () => { await h.close(); });
afterEach(async () => { await h.assertClean(); });

const FILES = [
  { path: 'Emberfall.exe', sha256: 'a'.repeat(64), size: 7340032 },
  { path: 'Data/ruRU/patch-ruRU.MPQ', sha256: 'b'.repeat(64), size: 3145728 },
  { path: 'Wow.ini', sha256: 'd'.repeat(64), size: 1048576 },
];
const ADDONS = ['EmberUI', 'EmberMap', 'EmberBags'].map((name) => ({
  name, version: '2.0', folder: name, url: `https://cdn.emberfall.ru/addons/${name}.zip`,
}));
const MANIFEST = {
  launcher_version: '1.1.1',
  launcher_url: 'https://emberfall.ru/files/Emberfall-Setup.exe',
  client: { base_url: 'https://cdn.emberfall.ru/client/', files: FILES },
  addons: ADDONS,
};
const PENDING = [
  { path: 'Data/ruRU/patch-ruRU.MPQ', url: 'https://cdn.emberfall.ru/client/Data/ruRU/patch-ruRU.MPQ', size: 3145728 },
  { path: 'Wow.ini', url: 'https://cdn.emberfall.ru/client/Wow.ini', size: 1048576 },
];
const NEEDS_UPDATE = { needs_update: true, files: PENDING, total_size: 4194304, total_files: 2 };
const UP_TO_DATE = { needs_update: false, files: [], total_size: 0, total_files: 0 };

const statuses = (outdated) => ADDONS.map((a) => ({
  name: a.name, folder: a.folder, local_version: '1.0', remote_version: a.version, needs_update: outdated.includes(a.name), url: a.url,
}));

test('add-ons at start-up: each outdated one updated in turn, then enabled once; the count or the first error shown', async () => {
  const cases = [
    { name: 'two outdated', check: statuses(['EmberUI', 'EmberBags']), updated: ['EmberUI', 'EmberBags'],
      status: 'Аддоны: обновлено 2', cls: 'addon-ok' },
    { name: 'none outdated', check: statuses([]), updated: [], status: null },
    { name: 'one fails, the next still updates', check: statuses(['EmberUI', 'EmberMap', 'EmberBags']),
      fail: { EmberUI: 'Сервер вернул 404', EmberMap: 'Нет места на диске' }, updated: ['EmberUI', 'EmberMap', 'EmberBags'],
      status: 'Сервер вернул 404', cls: 'addon-error' },
    { name: 'the check fails', check: { error: 'Путь к игре не указан' }, updated: [], status: 'Путь к игре не указан', cls: 'addon-error' },
    { name: 'automatic updates off', settings: { ...FOLDER, auto_update_addons: false }, updated: [], status: null, checked: false },
    { name: 'no add-ons in the manifest', manifest: { ...MANIFEST, addons: undefined }, updated: [], status: null, checked: false },
  ];
  for (const c of cases) {
    await h.load({
      get_settings: c.settings ?? FOLDER,
      get_manifest: c.manifest ?? MANIFEST,
      check_client_updates: UP_TO_DATE,
      check_addons: c.check,
      update_addon: (args) => (c.fail?.[args.folder] ? { error: c.fail[args.folder] } : { success: true }),
    });
    await h.waitForCall('force_enable_addons');
    assert.equal(h.callsOf('check_addons').length, c.checked === false ? 0 : 1, c.name);
    if (c.checked !== false) assert.deepEqual(h.callsOf('check_addons')[0].args, { addons: ADDONS }, c.name);
    assert.deepEqual(h.callsOf('update_addon').map((call) => call.args),
      c.updated.map((name) => ({ url: `https://cdn.emberfall.ru/addons/${name}.zip`, folder: name })), c.name);
    const order = h.calls.map((call) => call.command).filter((command) => /addon/.test(command));
    assert.equal(order.at(-1), 'force_enable_addons', `${c.name}: enabled after the updates: ${order}`);
    assert.equal(h.callsOf('force_enable_addons').length, 1, c.name);
    assert.equal(await h.isHidden('#addon-status'), c.status === null, c.name);
    if (c.status !== null) {
      assert.equal(await h.text('#addon-status'), c.status, c.name);
      assert.equal(await h.classOf('#addon-status'), c.cls, c.name);
      assert.equal(await h.text('#live-status'), c.status, `${c.name}: announced`);
    }
    if (c.name === 'two outdated') await h.screenshot('addon-status');
    assert.equal(await h.text('#btn-play'), 'ИГРАТЬ', c.name);
  }
});

test('an add-on update that never ends leaves "ИГРАТЬ" working', async () => {
  await h.load({
    get_settings: FOLDER, get_manifest: MANIFEST, check_client_updates: UP_TO_DATE,
    check_addons: statuses(['EmberUI']), update_addon: NEVER,
  });
  await h.waitForCall('update_addon');
  assert.ok(!(await h.page.isDisabled('#btn-play')));
  await h.click('#btn-play');
  await h.waitForCall('launch_game');
  assert.equal(h.callsOf('force_enable_addons').length, 0, 'enabled only once the updates are done');
});

test('check report: all good, or how many of how many with the size and a "Подробнее" list that Esc closes', async () => {
  await h.load({ get_settings: FOLDER, get_manifest: MANIFEST, check_client_updates: UP_TO_DATE, check_addons: statuses([]) });
  assert.equal(await h.text('#check-report-text'), 'Проверено 3 файлов: всё в порядке');
  assert.equal(await h.isHidden('#btn-check-details'), true);
  assert.equal(await h.text('#live-status'), 'Проверено 3 файлов: всё в порядке');

  await h.load({ get_settings: FOLDER, get_manifest: MANIFEST, check_client_updates: NEEDS_UPDATE, check_addons: statuses([]) });
  assert.equal(await h.text('#check-report-text'), 'Нужно обновить 2 из 3 (4.0 MB)');
  assert.equal(await h.text('#client-text'), 'Обновление: 2 файл(ов), 4.0 MB', 'the status line stays as it was');
  await h.screenshot('check-report');
  await h.page.focus('#btn-check-details');
  await h.page.keyboard.press('Enter');
  await h.settle();
  assert.equal(await h.isHidden('#report-modal'), false);
  const rows = await h.page.$$eval('#report-list li', (list) => list.map((li) => [...li.children].map((e) => e.textContent)));
  assert.deepEqual(rows, [['Data/ruRU/patch-ruRU.MPQ', '3.0 MB'], ['Wow.ini', '1.0 MB']]);
  await h.screenshot('check-report-list');
  await h.page.keyboard.press('Escape');
  await h.settle();
  assert.equal(await h.isHidden('#report-modal'), true);
  assert.equal(await h.focused(), 'btn-check-details');

  await h.load({ get_settings: FOLDER, get_manifest: MANIFEST, check_client_updates: { error: 'Путь к игре не указан' } });
  assert.equal(await h.isHidden('#check-report'), true, 'no report for a failed check');
});

test('"Полная проверка" checks every file again, with the usual progress; it needs a folder', async () => {
  await h.load({ get_settings: FOLDER, get_manifest: MANIFEST, check_client_updates: UP_TO_DATE });
  assert.equal('fullCheck' in h.callsOf('check_client_updates')[0].args, false, 'the start-up check trusts the cache');
  await h.click('#btn-settings');
  await h.click('#btn-full-check');
  await h.waitForCall('check_client_updates', 2);
  assert.deepEqual(h.callsOf('check_client_updates')[1].args,
    { files: FILES, baseUrl: 'https://cdn.emberfall.ru/client/', fullCheck: true });
  assert.equal(await h.isHidden('#settings-modal'), true, 'the progress is in view');

  h.answers.check_client_updates = NEVER;
  await h.click('#btn-settings');
  await h.click('#btn-full-check');
  await h.waitForCall('check_client_updates', 3);
  await h.emit('update-check-progress', { checked: 1, total: 4 });
  assert.equal(await h.text('#btn-play'), 'ПРОВЕРКА 25%');
  assert.equal(await h.text('#client-text'), 'Проверка... 1/4');

  await h.load({ get_settings: { ...FOLDER, game_path: '' }, get_manifest: MANIFEST });
  await h.click('#btn-settings');
  await h.click('#btn-full-check');
  assert.deepEqual(await h.message(), { text: 'Сначала укажите папку с игрой', buttons: ['OK'] });
  assert.equal(h.callsOf('check_client_updates').length, 0);
});

test('settings: the add-on check box shows the stored choice and saves a change', async () => {
  for (const stored of [true, false]) {
    await h.load({ get_settings: { ...FOLDER, auto_update_addons: stored }, get_manifest: MANIFEST, check_client_updates: UP_TO_DATE,
      check_addons: statuses([]) });
    await h.click('#btn-settings');
    assert.equal(await h.page.isChecked('#input-auto-addons'), stored);
    await h.click('#input-auto-addons');
    assert.deepEqual(h.callsOf('save_settings').map((c) => c.args), [{ autoUpdateAddons: !stored }]);
  }
  await h.screenshot('settings-dialog-new-controls');
});

test('"Скопировать диагностику": "Скопировано" near the button and read out, for a while; an error is shown', async () => {
  const cases = [
    { name: 'copied', answer: { copied: true, report: 'Emberfall 1.1.1\nLinux' }, status: 'Скопировано' },
    { name: 'failed', answer: { error: 'Буфер обмена недоступен' }, message: 'Буфер обмена недоступен', status: '' },
  ];
  for (const c of cases) {
    await h.load({ get_settings: FOLDER, get_manifest: MANIFEST, check_client_updates: UP_TO_DATE, copy_diagnostics: c.answer });
    await h.click('#btn-settings');
    await h.click('#btn-copy-diagnostics');
    await h.waitForCall('copy_diagnostics');
    assert.deepEqual(h.callsOf('copy_diagnostics')[0].args, {}, c.name);
    assert.equal(await h.text('#diagnostics-status'), c.status, c.name);
    assert.deepEqual(await h.message(), c.message ? { text: c.message, buttons: ['OK'] } : null, c.name);
    if (c.message) continue;
    assert.equal(await h.text('#live-status'), 'Скопировано', c.name);
    await h.runFor(2000);
    assert.equal(await h.text('#diagnostics-status'), '', `${c.name}: only for a while`);
  }
});

test('"Скопировать диагностику": a later outcome replaces an earlier one at once', async () => {
  const cases = [
    // A failure within the two seconds of an earlier success takes its mark away.
    { name: 'success then failure', second: { error: 'Буфер обмена недоступен' }, status: '', message: 'Буфер обмена недоступен' },
    // A second success keeps the mark for two seconds from itself.
    { name: 'success then success', second: { copied: true, report: 'r' }, status: 'Скопировано', message: null },
  ];
  for (const c of cases) {
    const answers = [{ copied: true, report: 'r' }, c.second];
    await h.load({ get_settings: FOLDER, get_manifest: MANIFEST, check_client_updates: UP_TO_DATE,
      copy_diagnostics: () => answers.shift() });
    await h.click('#btn-settings');
    await h.click('#btn-copy-diagnostics');
    await h.waitForCall('copy_diagnostics');
    assert.equal(await h.text('#diagnostics-status'), 'Скопировано', c.name);
    await h.runFor(1500);
    await h.click('#btn-copy-diagnostics');
    await h.waitForCall('copy_diagnostics', 2);
    assert.equal(await h.text('#diagnostics-status'), c.status, `${c.name}: at once`);
    assert.deepEqual(await h.message(), c.message ? { text: c.message, buttons: ['OK'] } : null, c.name);
    await h.runFor(1000);
    assert.equal(await h.text('#diagnostics-status'), c.status, `${c.name}: past the first mark's time`);
    await h.runFor(1000);
    assert.equal(await h.text('#diagnostics-status'), '', `${c.name}: gone two seconds after the second`);
  }
});

test('self-update: the manifest signature goes along when there is one; a refused signature is shown', async () => {
  const url = 'https://emberfall.ru/files/Emberfall-Setup.exe';
  const cases = [
    { name: 'signed', signature: 'c2lnbmF0dXJl', args: { url, signature: 'c2lnbmF0dXJl' } },
    { name: 'unsigned', args: { url } },
    { name: 'signature of another type', signature: 42, args: { url } },
  ];
  for (const c of cases) {
    await h.load({
      get_manifest: { ...MANIFEST, launcher_version: '9.0', launcher_signature: c.signature },
      download_launcher_update: { error: 'Подпись обновления не прошла проверку' },
    });
    await h.click('#msg-btn-update');
    await h.waitForCall('download_launcher_update');
    assert.deepEqual(h.callsOf('download_launcher_update')[0].args, c.args, c.name);
    await h.until(async () => (await h.message()) !== null, `${c.name}: message`);
    assert.deepEqual(await h.message(), { text: 'Ошибка обновления:\nПодпись обновления не прошла проверку', buttons: ['OK'] });
  }
});
