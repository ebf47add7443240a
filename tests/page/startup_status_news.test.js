// Start-up, the status panel, the news list and the static layout.
'use strict';

const { test, before, after, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const { openHarness, FALLBACK_STATUS, NEVER, reject, NO_FOLDER, FOLDER } = require('./harness');

let h;
before(async () => { h = await openHarness(); });
after(async () => { await h.close(); });
afterEach(async (t) => { await h.assertClean({ allowInertHandlerReports: t.name.startsWith('hostile') }); });

const ONLINE = { realms: [{ id: 1, name: 'Тарвен x5', isOnline: true, onlineCount: 137 }] };

test('start-up reads settings and version first, subscribes, then loads news, status and manifest', async () => {
  await h.load({
    get_settings: { ...FOLDER, download_speed_limit: 5242880 },
  });
  const order = h.calls.map((c) => c.command).filter((c) => c.startsWith('get_'));
  assert.deepEqual(order.slice(0, 5), ['get_settings', 'get_launcher_version', 'get_news', 'get_server_status', 'get_manifest']);
  assert.equal(await h.page.inputValue('#input-game-path'), '/games/emberfall');
  assert.equal(await h.page.inputValue('#select-speed-limit'), '5242880');
  assert.equal(await h.text('#launcher-version'), 'v1.1.1');
  const listened = await h.page.evaluate(() => ['update-check-progress', 'client-update-progress',
    'client-update-complete', 'download-progress', 'download-complete', 'transfer-retry'].map((e) => window.__listenerCount(e)));
  assert.deepEqual(listened, [1, 1, 1, 1, 1, 1]);
});

test('the network calls wait for the page to load; settings and version do not', async () => {
  // Hold the background picture back, and with it the page's load event.
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  const hold = async (route) => { await held; await h.serve(route); };
  await h.page.route('**/assets/bg.jpg', hold);
  try {
    await h.load({}, { waitFor: 'get_launcher_version' });
    assert.equal(await h.page.evaluate(() => document.readyState), 'interactive');
    assert.deepEqual(h.calls.map((c) => c.command).filter((c) => c.startsWith('get_')),
      ['get_settings', 'get_launcher_version']);
    assert.equal(await h.text('#launcher-version'), 'v1.1.1');
    release();
    await h.waitForCall('get_manifest');
    assert.deepEqual(h.calls.map((c) => c.command).filter((c) => c.startsWith('get_')).slice(0, 5),
      ['get_settings', 'get_launcher_version', 'get_news', 'get_server_status', 'get_manifest']);
  } finally {
    release();
    await h.page.unroute('**/assets/bg.jpg', hold);
  }
});

test('main window with news, realm status and a current client', async () => {
  const news = [
    { id: 42, title: 'Открыт новый рейд: Цитадель Пепла', date: '2025-03-04T18:00:00Z',
      content: '<p>Сегодня в <b>20:00</b> по Москве открываются врата Цитадели Пепла. Десять боссов, новые комплекты брони и легендарное оружие ждут самых смелых.</p>' },
    { id: 41, title: 'Профилактика серверов 6 марта', date: '2025-03-03T09:00:00Z',
      content: '<p>Игровой мир будет недоступен с 06:00 до 08:00 по Москве.</p>' },
    { id: 40, title: 'Турнир арены: итоги второго сезона', date: '2025-02-27T12:00:00Z',
      content: '<p>Поздравляем победителей! Награды уже разосланы почтой в игре.</p>' },
  ];
  await h.load({
    get_settings: FOLDER,
    get_news: { news },
    get_server_status: ONLINE,
    get_manifest: { launcher_version: '1.1.1', launcher_url: 'x', client: { base_url: 'x', files: [] } },
  });
  assert.deepEqual(await h.page.$$eval('.news-title', (l) => l.map((e) => e.textContent)), news.map((n) => n.title));
  assert.deepEqual(await h.page.$$eval('.news-item', (l) => l.map((e) => e.dataset.id)), ['42', '41', '40']);
  assert.equal(await h.text('#client-text'), 'Актуален');
  await h.screenshot('main-window');
});

test('refused or unreadable start-up calls leave a page that works', async () => {
  const offer = 'Доступна новая версия лаунчера: v9.0.\nТекущая: v1.1.1';
  const usual = { path: '/games/emberfall', version: 'v1.1.1', offer, client: 'Актуален', play: 'ИГРАТЬ', news: 'Новость' };
  const noFolder = { ...usual, path: '', client: 'Укажите папку игры', play: 'УСТАНОВИТЬ' };
  const cases = [
    { name: 'settings refused', answers: { get_settings: reject('command `get_settings` not found') }, ...noFolder },
    { name: 'game path of another type', answers: { get_settings: { ...FOLDER, game_path: 5 } }, ...noFolder },
    { name: 'version refused', answers: { get_launcher_version: reject('command `get_launcher_version` not found') },
      ...usual, version: '-', offer: null },
    { name: 'version null', answers: { get_launcher_version: null }, ...usual, version: '-', offer: null },
    { name: 'version refused while the manifest is handled',
      answers: { get_launcher_version: () => (h.callsOf('get_launcher_version').length === 1 ? '1.1.1' : reject('gone')) },
      ...usual, offer: null },
    { name: 'manifest refused', answers: { get_manifest: reject('command `get_manifest` not found') },
      ...usual, client: 'Сервер недоступен', offer: null },
    { name: 'news refused', answers: { get_news: reject('command `get_news` not found') }, ...usual, news: 'Нет новостей' },
  ];
  for (const c of cases) {
    await h.load({
      get_settings: FOLDER,
      get_manifest: { launcher_version: '9.0', launcher_url: 'x', client: { base_url: 'x', files: [] } },
      get_news: { news: [{ id: 1, title: 'Новость', content: 'Текст', date: '2025-03-05' }] },
      ...c.answers,
    });
    const news = () => h.text('#news-list .news-title, #news-list .news-loading');
    await h.until(async () => (await h.text('#client-text')) !== '—' && (await news()) !== 'Загрузка...',
      `${c.name}: manifest and news handled`);
    assert.equal(await h.page.inputValue('#input-game-path'), c.path, c.name);
    assert.equal(await h.text('#launcher-version'), c.version, c.name);
    assert.equal((await h.message())?.text ?? null, c.offer, c.name);
    assert.equal(await h.text('#client-text'), c.client, c.name);
    assert.equal(await h.text('#btn-play'), c.play, c.name);
    assert.equal(await news(), c.news, c.name);
  }
});

test('a stored speed limit that is no entry of the list leaves the list without a selection', async () => {
  await h.load({
    get_settings: { ...NO_FOLDER, download_speed_limit: 3000000 },
  });
  assert.equal(await h.page.$eval('#select-speed-limit', (s) => s.selectedIndex), -1);
});

test('status: online realm, then the fallback after a failure, repeated every 60 s', async () => {
  const answers = [ONLINE, FALLBACK_STATUS, { realms: [] }];
  let n = 0;
  await h.load({ get_server_status: () => answers[Math.min(n++, answers.length - 1)] });
  assert.equal(await h.text('#server-name'), 'Тарвен x5');
  assert.equal(await h.classOf('#status-dot'), 'dot dot-online');
  assert.equal(await h.text('#status-text'), 'Онлайн');
  assert.equal(await h.text('#online-count'), 'Игроков: 137');

  await h.runFor(59999);
  assert.equal(h.callsOf('get_server_status').length, 1);
  await h.runFor(1);
  await h.waitForCall('get_server_status', 2);
  assert.equal(await h.text('#server-name'), 'Тарвен');
  assert.equal(await h.classOf('#status-dot'), 'dot dot-offline');
  assert.equal(await h.text('#status-text'), 'Оффлайн');
  assert.equal(await h.text('#online-count'), '');

  // No realm at all: offline, and the shown name stays.
  await h.runFor(60000);
  await h.waitForCall('get_server_status', 3);
  assert.equal(await h.text('#server-name'), 'Тарвен');
  assert.equal(await h.text('#status-text'), 'Оффлайн');
});

test('a status member that is missing or of another type counts as absent', async () => {
  const realm = (overrides) => ({ realms: [{ id: 1, name: 'Тарвен x5', isOnline: true, onlineCount: 137, ...overrides }] });
  const cases = [
    { name: 'no player count', doc: realm({ onlineCount: undefined }), server: 'Тарвен x5', status: 'Онлайн', count: '' },
    { name: 'player count as text', doc: realm({ onlineCount: '137' }), server: 'Тарвен x5', status: 'Онлайн', count: '' },
    { name: 'player count null', doc: realm({ onlineCount: null }), server: 'Тарвен x5', status: 'Онлайн', count: '' },
    { name: 'player count fractional', doc: realm({ onlineCount: 13.5 }), server: 'Тарвен x5', status: 'Онлайн', count: '' },
    { name: 'player count zero', doc: realm({ onlineCount: 0 }), server: 'Тарвен x5', status: 'Онлайн', count: 'Игроков: 0' },
    { name: 'online as text', doc: realm({ isOnline: 'true' }), server: 'Тарвен x5', status: 'Оффлайн', count: '' },
    { name: 'name a number', doc: realm({ name: 5 }), server: 'Тарвен', status: 'Онлайн', count: 'Игроков: 137' },
    { name: 'document null', doc: null, server: 'Тарвен', status: 'Оффлайн', count: '' },
    { name: 'realms an object', doc: { realms: { 0: realm({}).realms[0] } }, server: 'Тарвен', status: 'Оффлайн', count: '' },
    { name: 'realms a text', doc: { realms: 'Тарвен x5' }, server: 'Тарвен', status: 'Оффлайн', count: '' },
  ];
  for (const c of cases) {
    await h.load({ get_server_status: c.doc }, { waitFor: 'get_server_status' });
    assert.equal(await h.text('#server-name'), c.server, c.name);
    assert.equal(await h.text('#status-text'), c.status, c.name);
    assert.equal(await h.classOf('#status-dot'), c.status === 'Онлайн' ? 'dot dot-online' : 'dot dot-offline', c.name);
    assert.equal(await h.text('#online-count'), c.count, c.name);
  }
});

test('the status timer fires even while earlier requests are unanswered', async () => {
  await h.load({ get_server_status: NEVER }, { waitFor: 'get_server_status' });
  await h.runFor(120000);
  assert.equal(h.callsOf('get_server_status').length, 3);
  assert.equal(await h.text('#status-text'), 'Проверка...');
});

const text120 = 'Б'.repeat(119) + 'Я';
const newsCases = [
  { name: 'exactly 120 characters stays whole', content: `<p>${text120}</p>`, preview: text120 },
  { name: '121 characters are cut to 120 and "..."', content: `<b>${text120}</b>Ж`, preview: `${text120}...` },
  { name: 'markup is removed, entities decoded', content: '<h1>Патч&nbsp;3.3.5</h1> &lt;b&gt; & <i>ok</i>', preview: 'Патч\u00a03.3.5 <b> & ok' },
  { name: 'missing content gives an empty preview', content: undefined, preview: '' },
];

test('news previews: plain text, cut after 120 characters', async () => {
  const news = newsCases.map((c, i) => ({ id: i + 1, title: c.name, content: c.content, date: '2025-03-05T10:00:00Z' }));
  await h.load({ get_news: { news } });
  const previews = await h.page.$$eval('.news-preview-text', (list) => list.map((e) => e.textContent));
  for (const [i, c] of newsCases.entries()) assert.equal(previews[i], c.preview, c.name);
  assert.equal(await h.page.locator('.news-read-more').first().textContent(), 'Читать далее →');
});

test('news dates: day and month of the local time zone, empty when missing', async () => {
  const news = [
    { id: 1, title: 'a', content: '', date: '2025-03-04T22:30:00Z' }, // 5 March in Moscow
    { id: 2, title: 'b', content: '', date: '2025-12-31' },
    { id: 3, title: 'c', content: '', date: '' },
    { id: 4, title: 'd', content: '' },
  ];
  await h.load({ get_news: { news } });
  const dates = await h.page.$$eval('.news-date', (list) => list.map((e) => e.textContent));
  assert.deepEqual(dates, ['05.03', '31.12', '', '']);
});

test('a news member that is missing or of another type counts as absent', async () => {
  const cases = [
    { name: 'no id: no link', record: { title: 'Без номера', content: '<p>Текст</p>', date: '2025-03-05' },
      item: { id: null, title: 'Без номера', date: '05.03', preview: 'Текст', link: false } },
    { name: 'id null', record: { id: null, title: 'a', content: '', date: '' },
      item: { id: null, title: 'a', date: '', preview: '', link: false } },
    { name: 'id an object', record: { id: { n: 1 }, title: 'b' },
      item: { id: null, title: 'b', date: '', preview: '', link: false } },
    { name: 'id an empty text', record: { id: '', title: 'c' },
      item: { id: null, title: 'c', date: '', preview: '', link: false } },
    { name: 'id zero', record: { id: 0, title: 'd' },
      item: { id: '0', title: 'd', date: '', preview: '', link: true } },
    { name: 'title, content and date of other types', record: { id: 7, title: 42, content: { html: 'x' }, date: 1741168800000 },
      item: { id: '7', title: '', date: '', preview: '', link: true } },
    { name: 'title, content and date as arrays', record: { id: 'n8', title: ['a'], content: ['<b>x</b>'], date: ['2025-03-05'] },
      item: { id: 'n8', title: '', date: '', preview: '', link: true } },
    { name: 'a record that is no object is left out', record: null },
    { name: 'a text record is left out', record: 'Новость' },
    { name: 'an array record is left out', record: [1, 'Новость'] },
  ];
  await h.load({ get_news: { news: cases.map((c) => c.record) } });
  const items = await h.page.$$eval('.news-item', (list) => list.map((e) => ({
    id: e.dataset.id ?? null,
    title: e.querySelector('.news-title').textContent,
    date: e.querySelector('.news-date').textContent,
    preview: e.querySelector('.news-preview-text').textContent,
    link: e.querySelector('.news-read-more') !== null,
  })));
  assert.deepEqual(items, cases.filter((c) => c.item).map((c) => c.item));

  await h.click('.news-item:nth-child(5) .news-read-more');
  await h.click('#msg-btn-yes');
  await h.waitForCall('open_external');
  assert.deepEqual(h.callsOf('open_external')[0].args, { url: 'https://emberfall.ru/news#0' });

  for (const doc of [null, { news: 'Новость' }, { news: { 0: { id: 1, title: 'a' } } }, { news: [null] }]) {
    await h.load({ get_news: doc }, { waitFor: 'get_news' });
    assert.equal(await h.text('#news-list'), 'Нет новостей', JSON.stringify(doc));
  }
});

test('hostile news content and ids stay inert text', async () => {
  const id = `7"><img src=x onerror="window.__pwned=1">'< & a/b?c=1#d`;
  const news = [{
    id,
    title: '<img src=y onerror="window.__pwned=2">Заголовок',
    content: '<img src="missing.png" onerror="window.__pwned=3"><script>window.__pwned=4</script>Текст',
    date: '2025-03-05',
  }];
  await h.load({ get_news: { news } });
  await h.runFor(1000);
  assert.equal(await h.page.evaluate(() => window.__pwned), undefined);
  assert.equal(await h.page.locator('#news-list img').count(), 0);
  // An inert parse fetches nothing: a live one would ask for the pictures,
  // whether or not the page's policy then stops their handlers.
  assert.deepEqual(h.requests.filter((url) => /\/(x|y|missing\.png)$/.test(url)), []);
  const item = h.page.locator('.news-item');
  assert.equal(await item.getAttribute('data-id'), id);
  assert.equal(await item.locator('.news-title').textContent(), news[0].title);
  assert.equal(await item.locator('.news-preview-text').textContent(), 'window.__pwned=4Текст');

  await h.click('.news-read-more');
  assert.equal((await h.message()).text, 'Ссылка откроется в браузере.\nПродолжить?');
  await h.click('#msg-btn-yes');
  await h.waitForCall('open_external');
  // The id goes into the link as it stands; the opener takes it as one argument.
  assert.deepEqual(h.callsOf('open_external')[0].args, { url: `https://emberfall.ru/news#${id}` });
});

test('empty or missing news list shows "Нет новостей"; a long list scrolls inside its panel', async () => {
  await h.load({ get_news: {} });
  assert.equal(await h.text('#news-list'), 'Нет новостей');

  const news = Array.from({ length: 8 }, (_, i) => ({
    id: i, title: `${'Очень длинный заголовок новости '.repeat(4)}${i}`, content: 'Короткий текст новости.', date: '2025-02-1' + i,
  }));
  await h.load({ get_news: { news }, get_server_status: ONLINE });
  const layout = await h.page.evaluate(() => {
    const list = document.getElementById('news-list');
    const title = document.querySelector('.news-title');
    const date = document.querySelector('.news-date');
    return {
      listScrolls: list.scrollHeight > list.clientHeight && getComputedStyle(list).overflowY === 'auto',
      pageScrolls: document.documentElement.scrollHeight > 550 || document.body.scrollHeight > 550,
      titleOneLine: title.scrollWidth > title.clientWidth && getComputedStyle(title).textOverflow === 'ellipsis',
      dateHeight: date.getBoundingClientRect().height,
    };
  });
  assert.ok(layout.listScrolls, 'news list scrolls');
  assert.ok(!layout.pageScrolls, 'page never scrolls');
  assert.ok(layout.titleOneLine, 'long title cut with an ellipsis');
  assert.ok(layout.dateHeight < 20, 'date on one line');
  await h.screenshot('news-overflow');
});

test('static layout: hidden elements, fifteen flakes, no text selection', async () => {
  await h.load({}, { waitFor: null });
  const facts = await h.page.evaluate(() => {
    const hidden = (id) => getComputedStyle(document.getElementById(id)).display === 'none';
    return {
      hidden: ['btn-verify', 'download-section', 'settings-modal', 'message-overlay', 'message-checkbox',
        'msg-btn-yes', 'msg-btn-cancel', 'msg-btn-download', 'msg-btn-update'].filter((id) => !hidden(id)),
      okVisible: !hidden('msg-btn-ok'),
      flakes: document.querySelectorAll('#snow-particles > *').length,
      userSelect: getComputedStyle(document.body).userSelect,
      speedEntries: [...document.querySelectorAll('#select-speed-limit option')].map((o) => `${o.value}=${o.textContent}`),
      lang: document.documentElement.lang,
      title: document.title,
    };
  });
  assert.deepEqual(facts.hidden, []);
  assert.ok(facts.okVisible);
  assert.equal(facts.flakes, 15);
  assert.equal(facts.userSelect, 'none');
  assert.deepEqual(facts.speedEntries, ['0=Без ограничений', '1048576=1 MB/s', '2097152=2 MB/s', '5242880=5 MB/s',
    '10485760=10 MB/s', '26214400=25 MB/s', '52428800=50 MB/s']);
  assert.equal(facts.lang, 'ru');
  assert.equal(facts.title, 'Emberfall');
});

test('the title bar drags the window, its buttons minimise and close instead', async () => {
  await h.load();
  await h.click('#titlebar-title');
  await h.page.locator('#titlebar').click({ button: 'right' });
  await h.click('#btn-minimize');
  await h.click('#btn-close');
  const ops = h.calls.map((c) => c.command).filter((c) => c.startsWith('window.'));
  assert.deepEqual(ops, ['window.startDragging', 'window.minimize', 'window.close']);
});
