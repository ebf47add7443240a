// Keyboard-only use, focus handling, the focus ring, reduced motion, text contrast and axe-core's findings.
'use strict';

const { test, before, after, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const { openHarness, NEVER, FOLDER, NO_FOLDER } = require('./harness');

let h;
before(async () => { h = await openHarness(); });
after(async () => { await h.close(); });
afterEach(async () => { await h.assertClean(); });

const ARCHIVE = { url: 'https://cdn.emberfall.ru/Emberfall.zip', size: 4294967296, sha256: 'c'.repeat(64) };
const MANIFEST = {
  launcher_version: '1.1.1',
  launcher_url: 'https://emberfall.ru/files/Emberfall-Setup.exe',
  client: { base_url: 'https://cdn.emberfall.ru/client/', files: [{ path: 'Emberfall.exe', sha256: 'a'.repeat(64), size: 5 }], archive: ARCHIVE },
};
const NEEDS_UPDATE = {
  needs_update: true, total_size: 5, total_files: 1,
  files: [{ path: 'Emberfall.exe', url: 'https://cdn.emberfall.ru/client/Emberfall.exe', size: 5 }],
};
const UP_TO_DATE = { needs_update: false, files: [], total_size: 0, total_files: 0 };
const NEWS = { news: [{ id: 1, title: 'Патч 3.3.5', content: '<p>Исправления</p>', date: '2025-03-05' }] };
const PENDING_ARCHIVE = { url: ARCHIVE.url, dest_dir: '/g', size: ARCHIVE.size, sha256: ARCHIVE.sha256, downloaded: 1048576 };

// What has focus: its id, or its class for an element without one.
const focusName = () => h.page.evaluate(() => {
  const active = document.activeElement;
  if (!active || active === document.body) return null;
  return active.id || active.className;
});

async function press(key) {
  await h.page.keyboard.press(key);
  await h.settle();
}

// Tabs forward until the control has focus: it is reachable by keyboard alone.
async function tabTo(id) {
  for (let i = 0; i < 30; i += 1) {
    if ((await focusName()) === id) return;
    await press('Tab');
  }
  assert.fail(`Tab never reached #${id}`);
}

test('keyboard alone: each dialog opens from its control, Tab stays inside, Esc closes it back to the opener, keys work', async () => {
  const cases = [
    { name: 'install dialog', answers: { get_settings: NO_FOLDER, select_game_folder: null }, opener: 'btn-play',
      layer: '#message-overlay', cycle: ['msg-btn-cancel', 'msg-btn-download', 'msg-btn-archive', 'msg-btn-folder'],
      use: ['msg-btn-folder', 'Space'], call: 'select_game_folder' },
    { name: 'settings dialog', opener: 'btn-settings', layer: '#settings-modal',
      cycle: ['btn-close-settings', 'input-game-path', 'btn-browse', 'select-speed-limit', 'input-auto-addons', 'btn-full-check',
        'btn-copy-diagnostics', 'btn-delete-cache', 'btn-delete-wtf'],
      use: ['input-auto-addons', 'Space'], call: 'save_settings' },
    { name: 'file list', answers: { check_client_updates: NEEDS_UPDATE }, opener: 'btn-check-details', layer: '#report-modal',
      cycle: ['btn-close-report', 'report-list'], use: ['btn-close-report', 'Enter'] },
    { name: 'link question', opener: 'btn-account', layer: '#message-overlay',
      cycle: ['msg-cb-remember', 'msg-btn-yes', 'msg-btn-cancel'], use: ['msg-btn-yes', 'Enter'], call: 'open_external' },
    { name: 'message over the settings dialog', answers: { get_settings: NO_FOLDER }, under: 'btn-settings',
      opener: 'btn-delete-cache', layer: '#message-overlay', cycle: ['msg-btn-ok'], use: ['msg-btn-ok', 'Space'] },
  ];
  for (const c of cases) {
    await h.load({ get_settings: FOLDER, get_manifest: MANIFEST, check_client_updates: UP_TO_DATE, check_addons: [], ...c.answers });
    if (c.under) {
      await tabTo(c.under);
      await press('Enter');
    }
    await tabTo(c.opener);
    await press('Enter');
    assert.equal(await h.isHidden(c.layer), false, `${c.name}: Enter opens it`);
    const seen = [];
    for (let i = 0; i <= c.cycle.length; i += 1) {
      await press('Tab');
      seen.push(await focusName());
    }
    assert.deepEqual(seen, [...c.cycle, c.cycle[0]], `${c.name}: Tab goes round inside`);

    await press('Escape');
    assert.equal(await h.isHidden(c.layer), true, `${c.name}: Esc closes it`);
    assert.equal(await focusName(), c.opener, `${c.name}: focus back on the opener`);
    if (c.under) assert.equal(await h.isHidden('#settings-modal'), false, `${c.name}: only the top dialog closed`);

    await press('Enter');
    await tabTo(c.use[0]);
    const before = h.calls.length;
    await press(c.use[1]);
    if (c.call) await h.until(() => h.calls.slice(before).some((call) => call.command === c.call), `${c.name}: ${c.call}`);
    else assert.equal(await h.isHidden(c.layer), true, `${c.name}: ${c.use[1]} on #${c.use[0]} closes it`);
    if (c.name === 'link question') assert.equal(h.callsOf('open_external').length, 1, 'Esc opened nothing');
  }
});

test('Esc dismisses the launcher-update offer without updating; Tab then starts in the window', async () => {
  await h.load({ get_manifest: { ...MANIFEST, launcher_version: '9.0' } });
  assert.equal(await h.isHidden('#message-overlay'), false);
  await press('Escape');
  assert.equal(await h.isHidden('#message-overlay'), true);
  assert.equal(h.callsOf('download_launcher_update').length, 0);
  await press('Tab');
  assert.equal(await focusName(), 'btn-minimize');
});

test('Tab walks the main window in reading order', async () => {
  await h.load({
    get_settings: FOLDER, get_manifest: MANIFEST, get_news: NEWS, check_client_updates: NEEDS_UPDATE, check_addons: [],
  });
  const seen = [];
  for (let i = 0; i < 8; i += 1) {
    await press('Tab');
    seen.push(await focusName());
  }
  assert.deepEqual(seen, ['btn-minimize', 'btn-close', 'news-read-more', 'btn-verify', 'btn-check-details', 'btn-account',
    'btn-settings', 'btn-play']);
  // Enter on the news link asks before opening it, as a click does.
  await tabTo('news-read-more');
  await press('Enter');
  assert.equal((await h.message())?.text, 'Ссылка откроется в браузере.\nПродолжить?');
});

test('keyboard focus draws a ring, even on fields that hide the browser outline; a mouse click draws none', async () => {
  await h.load({ get_settings: FOLDER, get_manifest: MANIFEST, check_client_updates: UP_TO_DATE, check_addons: [] });
  const outline = () => h.page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);
  // A press focuses the button; released elsewhere, it is no click.
  await h.page.hover('#btn-account');
  await h.page.mouse.down();
  assert.equal(await focusName(), 'btn-account');
  assert.equal(await outline(), 'none', 'mouse');
  await h.page.mouse.move(450, 5);
  await h.page.mouse.up();
  await tabTo('btn-settings');
  assert.equal(await outline(), 'solid', 'btn-settings');
  await press('Enter');
  for (const id of ['btn-close-settings', 'input-game-path', 'select-speed-limit', 'input-auto-addons']) {
    await tabTo(id);
    assert.equal(await outline(), 'solid', id);
  }
});

test('reduced motion stops the animations and transitions; a window in the background rests them', async () => {
  const motion = () => h.page.evaluate(() => ({
    play: getComputedStyle(document.getElementById('btn-play')).animationName,
    bar: getComputedStyle(document.getElementById('download-bar-fill')).transitionDuration,
    snow: getComputedStyle(document.querySelector('#snow-particles span')).animationName,
  }));
  const playStates = () => h.page.evaluate(() => ['#btn-play', '#snow-particles span']
    .map((selector) => getComputedStyle(document.querySelector(selector)).animationPlayState));
  // The harness reduces motion for every other test; this one starts without.
  await h.page.emulateMedia({ reducedMotion: 'no-preference' });
  try {
    await h.load({ get_settings: FOLDER, get_manifest: MANIFEST, check_client_updates: UP_TO_DATE, check_addons: [] });
    assert.deepEqual(await motion(), { play: 'play-pulse', bar: '0.3s', snow: 'snow-fall, snow-fade' });
    await h.page.evaluate(() => window.dispatchEvent(new Event('focus')));
    assert.deepEqual(await playStates(), ['running', 'running']);
    await h.page.evaluate(() => window.dispatchEvent(new Event('blur')));
    assert.deepEqual(await playStates(), ['paused', 'paused']);
    await h.page.evaluate(() => window.dispatchEvent(new Event('focus')));
    assert.deepEqual(await playStates(), ['running', 'running']);
    await h.page.emulateMedia({ reducedMotion: 'reduce' });
    assert.deepEqual(await motion(), { play: 'none', bar: '0s', snow: 'none' });
  } finally {
    await h.page.emulateMedia({ reducedMotion: 'reduce' });
  }
});

// WCAG AA for normal text: 4.5:1 against the lightest background the text sits on.
test('text colours keep 4.5:1 against their backgrounds', async () => {
  const panel = [20, 16, 10];
  const box = [22, 18, 16];
  const smallButton = [40, 33, 22]; // the buttons' gold tint over a dialog
  const cases = [
    { selector: '#client-text', on: panel },
    { selector: '#online-count', on: panel },
    { selector: '.news-date', on: panel },
    { selector: '.news-preview', on: panel },
    { selector: '#btn-verify', on: panel },
    { selector: '#check-report-text', on: panel },
    { selector: '#btn-settings', on: smallButton },
    { selector: '#download-info', on: panel },
    { selector: '.titlebar-btn', on: [26, 21, 16] },
    { selector: '.setting-row > label', on: box },
    { selector: '#btn-delete-cache', on: smallButton },
    { selector: '#btn-delete-wtf', on: smallButton },
    { selector: '#launcher-version', on: box },
    { selector: '#message-checkbox', on: box },
  ];
  await h.load({ get_settings: FOLDER, get_manifest: MANIFEST, get_news: NEWS, check_client_updates: UP_TO_DATE, check_addons: [] });
  const ratios = await h.page.evaluate((rows) => {
    const luminance = (rgb) => {
      const [r, g, b] = rgb.map((v) => {
        const c = v / 255;
        return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    return rows.map(({ selector, on }) => {
      const element = document.querySelector(selector);
      const style = getComputedStyle(element);
      const [r, g, b, a = 1] = style.color.match(/[\d.]+/g).map(Number);
      const alpha = a * Number(style.opacity);
      const text = [r, g, b].map((v, i) => v * alpha + on[i] * (1 - alpha));
      const [light, dark] = [luminance(text), luminance(on)].sort((x, y) => y - x);
      return { selector, ratio: Math.round(((light + 0.05) / (dark + 0.05)) * 100) / 100 };
    });
  }, cases);
  const low = ratios.filter((r) => r.ratio < 4.5);
  assert.deepEqual(low, [], 'text below 4.5:1');
});

test('axe-core finds nothing serious in the window, in each dialog and during a download', async () => {
  const base = { get_settings: FOLDER, get_manifest: MANIFEST, get_news: NEWS, check_client_updates: NEEDS_UPDATE,
    check_addons: [{ name: 'EmberUI', folder: 'EmberUI', local_version: '1.0', remote_version: '2.0', needs_update: true, url: 'u' }],
    update_addon: { success: true } };
  const views = [
    { name: 'main window with the check report and the add-on status', open: async () => h.waitForCall('force_enable_addons') },
    { name: 'main window with a download to resume', answers: { get_settings: { ...NO_FOLDER, pending_archive: PENDING_ARCHIVE } } },
    { name: 'install dialog', answers: { get_settings: NO_FOLDER }, open: () => h.click('#btn-play') },
    { name: 'settings dialog', answers: { copy_diagnostics: { copied: true, report: 'r' } },
      open: async () => { await h.click('#btn-settings'); await h.click('#btn-copy-diagnostics'); } },
    { name: 'message', answers: { get_settings: NO_FOLDER },
      open: async () => { await h.click('#btn-settings'); await h.click('#btn-delete-cache'); } },
    { name: 'link question', open: () => h.click('#btn-account') },
    { name: 'update offer', answers: { get_manifest: { ...MANIFEST, launcher_version: '9.0' } } },
    { name: 'file list', open: () => h.click('#btn-check-details') },
    { name: 'download in progress', answers: { download_client_files: NEVER },
      open: async () => {
        await h.click('#btn-play');
        await h.click('#msg-btn-yes');
        await h.emit('client-update-progress', { file_index: 1, total_files: 1, current_file: 'Emberfall.exe',
          downloaded_bytes: 2, total_bytes: 5, speed: 1, percent: 40, eta_seconds: 3 });
      } },
  ];
  for (const v of views) {
    await h.load({ ...base, ...v.answers });
    if (v.open) await v.open();
    assert.deepEqual(await h.accessibilityFaults(), [], v.name);
  }
});
