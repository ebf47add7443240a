// Settings dialog, links with confirmation, the message queue and the game launch.
'use strict';

const { test, before, after, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const { openHarness, deferred, reject, unreadable, FOLDER, NO_FOLDER } = require('./harness');

let h;
before(async () => { h = await openHarness(); });
after(async () => { await h.close(); });
afterEach(async () => { await h.assertClean(); });

const MANIFEST = {
  launcher_version: '1.1.1',
  launcher_url: 'https://emberfall.ru/files/Emberfall-Setup.exe',
  client: { base_url: 'https://cdn.emberfall.ru/client/', files: [{ path: 'Emberfall.exe', sha256: 'a'.repeat(64), size: 5 }] },
};
const UP_TO_DATE = { needs_update: false, files: [], total_size: 0, total_files: 0 };

test('settings dialog opens, closes by × and by the dark layer, not by a click inside', async () => {
  await h.load({ get_settings: FOLDER, get_manifest: MANIFEST, check_client_updates: UP_TO_DATE });
  await h.click('#btn-settings');
  assert.equal(await h.isHidden('#settings-modal'), false);
  await h.screenshot('settings-dialog');
  await h.click('.modal-body');
  assert.equal(await h.isHidden('#settings-modal'), false);
  await h.page.mouse.click(20, 20);
  await h.settle();
  assert.equal(await h.isHidden('#settings-modal'), true);
  await h.click('#btn-settings');
  await h.click('#btn-close-settings');
  assert.equal(await h.isHidden('#settings-modal'), true);
});

test('the dark layer closes the settings dialog only for a press and a release both on it', async () => {
  const cases = [
    { from: 'layer', to: 'layer', closed: true },
    { from: 'box', to: 'layer', closed: false },
    { from: 'layer', to: 'box', closed: false },
    { from: 'box', to: 'box', closed: false },
  ];
  await h.load();
  for (const c of cases) {
    if (await h.isHidden('#settings-modal')) await h.click('#btn-settings');
    const box = await h.page.locator('.modal-header span').boundingBox();
    const points = { layer: { x: 20, y: 20 }, box: { x: box.x + box.width / 2, y: box.y + box.height / 2 } };
    await h.page.mouse.move(points[c.from].x, points[c.from].y);
    await h.page.mouse.down();
    await h.page.mouse.move(points[c.to].x, points[c.to].y, { steps: 4 });
    await h.page.mouse.up();
    await h.settle();
    assert.equal(await h.isHidden('#settings-modal'), c.closed, `press on the ${c.from}, release on the ${c.to}`);
  }
});

test('an open dialog keeps the keyboard: Tab cycles inside it, nothing behind takes a key, focus returns', async () => {
  const cases = [
    { name: 'settings dialog', opener: '#btn-settings', close: '#btn-close-settings',
      cycle: ['btn-close-settings', 'input-game-path', 'btn-browse', 'select-speed-limit', 'input-auto-addons',
        'btn-full-check', 'btn-copy-diagnostics', 'btn-delete-cache', 'btn-delete-wtf'] },
    { name: 'deletion question over the settings dialog', under: '#btn-settings', opener: '#btn-delete-cache',
      close: '#msg-btn-cancel', cycle: ['msg-btn-yes', 'msg-btn-cancel'] },
    { name: 'link question with its check box', opener: '#btn-account', close: '#msg-btn-cancel',
      cycle: ['msg-cb-remember', 'msg-btn-yes', 'msg-btn-cancel'] },
  ];
  for (const c of cases) {
    await h.load({ get_settings: FOLDER, get_manifest: MANIFEST, check_client_updates: UP_TO_DATE });
    if (c.under) await h.click(c.under);
    await h.page.focus(c.opener);
    await h.page.keyboard.press('Enter');
    await h.settle();
    const seen = [];
    for (let i = 0; i <= c.cycle.length; i += 1) {
      await h.page.keyboard.press('Tab');
      seen.push(await h.focused());
    }
    assert.deepEqual(seen, [...c.cycle, c.cycle[0]], `${c.name}: Tab goes round inside`);
    await h.page.keyboard.press('Shift+Tab');
    assert.equal(await h.focused(), c.cycle.at(-1), `${c.name}: Shift+Tab goes round backwards`);

    // Even reached by script, the play button behind takes no focus and no Enter.
    await h.page.evaluate(() => {
      document.activeElement.blur();
      document.getElementById('btn-play').focus();
    });
    assert.notEqual(await h.focused(), 'btn-play', c.name);
    await h.page.keyboard.press('Enter');
    await h.settle();
    assert.equal(h.callsOf('launch_game').length, 0, `${c.name}: nothing started behind the dialog`);

    await h.page.focus(c.close);
    await h.page.keyboard.press('Enter');
    await h.settle();
    assert.equal(await h.focused(), c.opener.slice(1), `${c.name}: focus back on the control that opened it`);
  }
});

test('"Обзор": a chosen folder turns on the verify link, the check and add-ons; errors show; cancel does nothing', async () => {
  const answers = [null, { error: 'В выбранной папке нет Emberfall.exe' }, { path: '/mnt/games/Emberfall' }];
  await h.load({
    get_settings: NO_FOLDER, get_manifest: MANIFEST, check_client_updates: UP_TO_DATE,
    select_game_folder: () => answers.shift(),
  });
  assert.equal(await h.text('#btn-play'), 'УСТАНОВИТЬ');
  await h.click('#btn-settings');

  await h.click('#btn-browse');
  await h.waitForCall('select_game_folder');
  assert.equal(await h.message(), null);
  assert.equal(await h.page.inputValue('#input-game-path'), '');

  await h.click('#btn-browse');
  await h.waitForCall('select_game_folder', 2);
  assert.deepEqual(await h.message(), { text: 'В выбранной папке нет Emberfall.exe', buttons: ['OK'] });
  await h.screenshot('message-over-settings');
  const stacked = await h.page.evaluate(() => {
    const { x, y, width, height } = document.getElementById('msg-btn-ok').getBoundingClientRect();
    return document.elementFromPoint(x + width / 2, y + height / 2)?.id;
  });
  assert.equal(stacked, 'msg-btn-ok', 'the message box lies above the settings dialog');
  await h.click('#msg-btn-ok');

  await h.click('#btn-browse');
  await h.waitForCall('check_client_updates');
  assert.equal(await h.page.inputValue('#input-game-path'), '/mnt/games/Emberfall');
  assert.equal(await h.isHidden('#btn-verify'), false);
  assert.equal(await h.text('#btn-play'), 'ИГРАТЬ');
  await h.waitForCall('force_enable_addons');
  assert.equal(h.callsOf('save_settings').length, 0, 'the command stores the folder itself');
});

test('speed list: every change saves the chosen limit', async () => {
  await h.load();
  await h.click('#btn-settings');
  await h.page.selectOption('#select-speed-limit', '26214400');
  await h.page.selectOption('#select-speed-limit', '0');
  await h.settle();
  assert.deepEqual(h.callsOf('save_settings').map((c) => c.args), [{ downloadSpeedLimit: 26214400 }, { downloadSpeedLimit: 0 }]);
});

test('folder deletion: asks first, reports the result, needs a folder', async () => {
  const cases = [
    { button: '#btn-delete-cache', name: 'Cache', question: 'Удалить папку Cache? Она будет пересоздана при запуске игры.',
      answer: { success: true }, report: 'Папка Cache удалена' },
    { button: '#btn-delete-wtf', name: 'WTF', question: 'Удалить папку WTF? Это сбросит все настройки аддонов и игры!',
      answer: { success: true }, report: 'Папка WTF удалена' },
    { button: '#btn-delete-wtf', name: 'WTF', question: 'Удалить папку WTF? Это сбросит все настройки аддонов и игры!',
      answer: { error: 'Permission denied (os error 13)' }, report: 'Ошибка: Permission denied (os error 13)' },
  ];
  for (const c of cases) {
    await h.load({ get_settings: FOLDER, get_manifest: MANIFEST, check_client_updates: UP_TO_DATE, delete_game_folder: c.answer });
    await h.click('#btn-settings');
    await h.click(c.button);
    assert.deepEqual(await h.message(), { text: c.question, buttons: ['Да', 'Нет'] });
    await h.click('#msg-btn-cancel');
    assert.equal(h.callsOf('delete_game_folder').length, 0, 'Нет deletes nothing');
    await h.click(c.button);
    await h.click('#msg-btn-yes');
    await h.waitForCall('delete_game_folder');
    assert.deepEqual(h.callsOf('delete_game_folder')[0].args, { folderName: c.name });
    await h.until(async () => (await h.message()) !== null, 'report');
    assert.deepEqual(await h.message(), { text: c.report, buttons: ['OK'] });
  }

  await h.load({ get_settings: NO_FOLDER });
  await h.click('#btn-settings');
  await h.click('#btn-delete-cache');
  assert.deepEqual(await h.message(), { text: 'Сначала укажите папку с игрой', buttons: ['OK'] });
});

test('account link: "Нет" with the box ticked opens and saves nothing and asks again', async () => {
  await h.load();
  await h.click('#btn-account');
  assert.deepEqual(await h.message(), { text: 'Ссылка откроется в браузере.\nПродолжить?', buttons: ['Да', 'Нет'] });
  assert.equal(await h.isHidden('#message-checkbox'), false);
  await h.screenshot('link-question');
  await h.page.check('#msg-cb-remember');
  await h.click('#msg-btn-cancel');
  assert.equal(h.callsOf('open_external').length, 0);
  assert.equal(h.callsOf('save_settings').length, 0);

  await h.click('#btn-account');
  assert.ok((await h.message()) !== null, 'asked again');
  assert.equal(await h.page.isChecked('#msg-cb-remember'), false, 'box unticked each time');
  await h.click('#msg-btn-yes');
  await h.waitForCall('open_external');
  assert.deepEqual(h.callsOf('open_external')[0].args, { url: 'https://emberfall.ru/account' });
  assert.equal(h.callsOf('save_settings').length, 0, 'unticked: nothing saved');
});

test('"Да" with the box ticked saves the choice; later links open without asking', async () => {
  await h.load();
  await h.click('#btn-account');
  await h.page.check('#msg-cb-remember');
  await h.click('#msg-btn-yes');
  await h.waitForCall('open_external');
  assert.deepEqual(h.callsOf('save_settings').map((c) => c.args), [{ skipBrowserConfirm: true }]);
  const order = h.calls.map((c) => c.command);
  assert.ok(order.indexOf('save_settings') < order.indexOf('open_external'), `choice saved before opening: ${order}`);
  await h.click('#btn-account');
  await h.waitForCall('open_external', 2);
  assert.equal(await h.message(), null);

  await h.load({ get_settings: { ...NO_FOLDER, skip_browser_confirm: true } });
  await h.click('#btn-account');
  await h.waitForCall('open_external');
  assert.equal(await h.message(), null);
});

test('messages wait in turn; a press answers the one on screen; a waiting question is never confirmed', async () => {
  const deletion = deferred();
  await h.load({ get_settings: FOLDER, get_manifest: MANIFEST, check_client_updates: UP_TO_DATE, delete_game_folder: deletion.answer });
  await h.click('#btn-settings');
  await h.click('#btn-delete-cache');
  await h.click('#msg-btn-yes');
  await h.waitForCall('delete_game_folder');
  // A question arrives while nothing is on screen; then the deletion report queues behind it.
  await h.click('#btn-delete-wtf');
  deletion.resolve({ success: true });
  await h.settle();
  assert.equal((await h.message()).text, 'Удалить папку WTF? Это сбросит все настройки аддонов и игры!');
  await h.click('#msg-btn-cancel');
  assert.deepEqual(await h.message(), { text: 'Папка Cache удалена', buttons: ['OK'] });
  await h.click('#msg-btn-ok');
  assert.equal(await h.message(), null);
  assert.deepEqual(h.callsOf('delete_game_folder').map((c) => c.args), [{ folderName: 'Cache' }]);

  // The launcher-update offer arrives while the link question is open: it waits,
  // and then shows its own button without the check box.
  const manifest = deferred();
  await h.load({ get_manifest: manifest.answer });
  await h.click('#btn-account');
  await h.page.check('#msg-cb-remember');
  manifest.resolve({ ...MANIFEST, launcher_version: '1.2.0' });
  await h.settle();
  assert.equal((await h.message()).text, 'Ссылка откроется в браузере.\nПродолжить?');
  await h.click('#msg-btn-cancel');
  assert.deepEqual(await h.message(), { text: 'Доступна новая версия лаунчера: v1.2.0.\nТекущая: v1.1.1', buttons: ['Обновить'] });
  assert.equal(await h.isHidden('#message-checkbox'), true);
  assert.equal(h.callsOf('open_external').length, 0);
  assert.equal(h.callsOf('save_settings').length, 0);
});

test('launch: "..." on the disabled button until 3000 ms after the answer; an error is shown', async () => {
  const launch = deferred();
  await h.load({ get_settings: FOLDER, get_manifest: MANIFEST, check_client_updates: UP_TO_DATE, launch_game: launch.answer });
  await h.click('#btn-play');
  await h.waitForCall('launch_game');
  assert.equal(await h.text('#btn-play'), '...');
  assert.ok(await h.page.isDisabled('#btn-play'));
  await h.runFor(5000);
  assert.equal(await h.text('#btn-play'), '...', 'the wait starts with the answer');
  launch.resolve({ success: true });
  await h.settle();
  await h.runFor(2999);
  assert.equal(await h.text('#btn-play'), '...');
  assert.ok(await h.page.isDisabled('#btn-play'));
  await h.runFor(1);
  assert.equal(await h.text('#btn-play'), 'ИГРАТЬ');
  assert.ok(!(await h.page.isDisabled('#btn-play')));

  await h.load({ get_settings: FOLDER, get_manifest: MANIFEST, check_client_updates: UP_TO_DATE,
    launch_game: { error: 'Файл Emberfall.exe не найден' } });
  await h.click('#btn-play');
  await h.waitForCall('launch_game');
  assert.deepEqual(await h.message(), { text: 'Файл Emberfall.exe не найден', buttons: ['OK'] });
  assert.equal(await h.text('#btn-play'), '...');
});

test('a failed, refused or unreadable launch is shown and the play button comes back', async () => {
  const cases = [
    { name: 'error answer', answer: { error: 'Файл Emberfall.exe не найден' }, text: 'Файл Emberfall.exe не найден' },
    { name: 'refused call', answer: reject('invalid args for command `launch_game`: expected an object'),
      text: 'invalid args for command `launch_game`: expected an object' },
    { name: 'answered null', answer: null, text: unreadable('launch_game') },
    { name: 'answered without success', answer: { started: true }, text: unreadable('launch_game') },
  ];
  for (const c of cases) {
    await h.load({ get_settings: FOLDER, get_manifest: MANIFEST, check_client_updates: UP_TO_DATE, launch_game: c.answer });
    await h.click('#btn-play');
    await h.waitForCall('launch_game');
    assert.deepEqual(await h.message(), { text: c.text, buttons: ['OK'] }, c.name);
    await h.click('#msg-btn-ok');
    await h.runFor(3000);
    assert.equal(await h.text('#btn-play'), 'ИГРАТЬ', c.name);
    assert.ok(!(await h.page.isDisabled('#btn-play')), c.name);
  }
});

test('a refused or unreadable answer to a settings or link action is shown', async () => {
  const refusal = 'invalid args for command: expected an object';
  const inSettings = (...steps) => async () => {
    await h.click('#btn-settings');
    for (const step of steps) await step();
  };
  const browse = inSettings(() => h.click('#btn-browse'));
  const deleteCache = inSettings(() => h.click('#btn-delete-cache'), () => h.click('#msg-btn-yes'));
  const limitSpeed = inSettings(() => h.page.selectOption('#select-speed-limit', '26214400'));
  const openAccount = async (remember) => {
    await h.click('#btn-account');
    if (remember) await h.page.check('#msg-cb-remember');
    await h.click('#msg-btn-yes');
  };
  const cases = [
    { name: 'folder choice refused', act: browse, answers: { select_game_folder: reject(refusal) }, text: refusal },
    { name: 'folder choice a bare text', act: browse, answers: { select_game_folder: '/games' },
      text: unreadable('select_game_folder') },
    { name: 'folder choice with a path of another type', act: browse, answers: { select_game_folder: { path: 5 } },
      text: unreadable('select_game_folder') },
    { name: 'deletion refused', act: deleteCache, answers: { delete_game_folder: reject(refusal) }, text: `Ошибка: ${refusal}` },
    { name: 'deletion answered null', act: deleteCache, answers: { delete_game_folder: null },
      text: `Ошибка: ${unreadable('delete_game_folder')}` },
    { name: 'speed limit refused', act: limitSpeed, answers: { save_settings: reject(refusal) }, text: refusal },
    { name: 'speed limit answered an object', act: limitSpeed, answers: { save_settings: {} }, text: unreadable('save_settings') },
    { name: 'link refused', act: () => openAccount(false), answers: { open_external: reject(refusal) }, text: refusal, opened: 1 },
    // The link still opens; only remembering the choice failed.
    { name: 'remembering the choice refused', act: () => openAccount(true), answers: { save_settings: reject(refusal) },
      text: refusal, opened: 1 },
  ];
  for (const c of cases) {
    await h.load({ get_settings: FOLDER, get_manifest: MANIFEST, check_client_updates: UP_TO_DATE, ...c.answers });
    await c.act();
    await h.until(async () => (await h.message()) !== null, `${c.name}: message`);
    assert.deepEqual(await h.message(), { text: c.text, buttons: ['OK'] }, c.name);
    assert.equal(h.callsOf('open_external').length, c.opened ?? 0, c.name);
    assert.equal(await h.page.inputValue('#input-game-path'), FOLDER.game_path, `${c.name}: the folder stays`);
  }
});
