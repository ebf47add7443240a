// Emberfall launcher page: every user-facing flow. The back end is reached only
// through window.launcher (invoke, listen, window); nothing here loads from the
// network, and every text from the server or the disk is inserted as text.
'use strict';

(() => {
  const STATUS_INTERVAL_MS = 60000;
  const RESET_DELAY_MS = 2000;
  const LAUNCH_COOLDOWN_MS = 3000;
  const PREVIEW_LENGTH = 120;
  const GIB = 1073741824;
  const MIB = 1048576;

  const bridge = window.launcher;
  // The shell gives the site origin the launcher was built for; the constant
  // serves a bridge without one.
  const SITE_ORIGIN = typeof bridge?.siteOrigin === 'string' && bridge.siteOrigin !== ''
    ? bridge.siteOrigin : 'https://emberfall.ru';
  const $ = (id) => document.getElementById(id);

  const el = {
    titlebar: $('titlebar'),
    minimize: $('btn-minimize'),
    close: $('btn-close'),
    newsList: $('news-list'),
    serverName: $('server-name'),
    statusDot: $('status-dot'),
    statusText: $('status-text'),
    onlineCount: $('online-count'),
    clientText: $('client-text'),
    verify: $('btn-verify'),
    account: $('btn-account'),
    downloadSection: $('download-section'),
    barFill: $('download-bar-fill'),
    barText: $('download-bar-text'),
    speed: $('download-speed'),
    eta: $('download-eta'),
    pause: $('btn-pause-download'),
    settingsButton: $('btn-settings'),
    play: $('btn-play'),
    settingsModal: $('settings-modal'),
    closeSettings: $('btn-close-settings'),
    gamePath: $('input-game-path'),
    browse: $('btn-browse'),
    speedLimit: $('select-speed-limit'),
    deleteCache: $('btn-delete-cache'),
    deleteWtf: $('btn-delete-wtf'),
    launcherVersion: $('launcher-version'),
    overlay: $('message-overlay'),
    messageText: $('message-text'),
    messageCheckbox: $('message-checkbox'),
    remember: $('msg-cb-remember'),
    msgOk: $('msg-btn-ok'),
    msgYes: $('msg-btn-yes'),
    msgCancel: $('msg-btn-cancel'),
    msgDownload: $('msg-btn-download'),
    msgUpdate: $('msg-btn-update'),
  };

  const state = {
    settings: { game_path: '', download_speed_limit: 0, skip_browser_confirm: false },
    manifest: null,
    clientAvailable: false,
    pendingClientFiles: null,
    isDownloading: false,
    isPaused: false,
    // No control starts an archive download; its handlers stay idle until one is set.
    archiveDownload: null,
    resetTimer: null,
  };

  // ---- Formatting: fixed decimals with a full stop, halves rounded up ----

  function fixed(value, decimals) {
    const factor = 10 ** decimals;
    const magnitude = Math.abs(Number(value)) * factor;
    // Products such as 1.005 * 100 land a hair under the half; a relative
    // nudge of a few ulps lets true halves round up.
    const units = Math.floor(magnitude + 0.5 + magnitude * Number.EPSILON * 4);
    const whole = Math.floor(units / factor);
    const sign = value < 0 && units > 0 ? '-' : '';
    if (decimals === 0) return sign + whole;
    const fraction = String(units - whole * factor).padStart(decimals, '0');
    return `${sign}${whole}.${fraction}`;
  }

  function sizeLabel(bytes) {
    return bytes > GIB ? `${fixed(bytes / GIB, 2)} GB` : `${fixed(bytes / MIB, 1)} MB`;
  }

  function twoDigits(n) {
    return String(n).padStart(2, '0');
  }

  function dateText(value) {
    if (value === undefined || value === null || value === '') return '';
    const date = new Date(value);
    if (Number.isNaN(date.getTime())) return '';
    return `${twoDigits(date.getDate())}.${twoDigits(date.getMonth() + 1)}`;
  }

  function previewText(content) {
    if (content === undefined || content === null) return '';
    // DOMParser builds an inert document: no image loads, no handler or script runs.
    const doc = new DOMParser().parseFromString(String(content), 'text/html');
    const text = doc.body ? doc.body.textContent : '';
    const chars = Array.from(text);
    return chars.length > PREVIEW_LENGTH ? `${chars.slice(0, PREVIEW_LENGTH).join('')}...` : text;
  }

  function versionParts(version) {
    return String(version).split('.').map((part) => (/^\d+$/.test(part) ? Number(part) : 0));
  }

  function isNewerVersion(remote, local) {
    const a = versionParts(remote);
    const b = versionParts(local);
    for (let i = 0; i < Math.max(a.length, b.length); i += 1) {
      const x = a[i] ?? 0;
      const y = b[i] ?? 0;
      if (x !== y) return x > y;
    }
    return false;
  }

  function baseName(path) {
    const text = String(path ?? '');
    return text.slice(text.lastIndexOf('/') + 1);
  }

  // ---- Small helpers ----

  const invoke = (command, args) => bridge.invoke(command, args);

  // A rejected call ends its flow silently; the other flows go on.
  function run(flow) {
    Promise.resolve().then(flow).catch(() => {});
  }

  const hasError = (answer) => answer !== null && typeof answer === 'object' && 'error' in answer;

  function show(element, visible) {
    element.classList.toggle('hidden', !visible);
  }

  function setClientText(text, stateClass) {
    el.clientText.textContent = text;
    el.clientText.className = stateClass || '';
  }

  const hasGameFolder = () => Boolean(state.settings.game_path);

  // ---- Message box: one on screen, the rest wait in order ----

  const messageQueue = [];
  let currentMessage = null;

  // options: { yesNo, remember, cancel, download, update }. Resolves with
  // { answer: 'yes' | 'no' | 'download' | 'update', remember }.
  function showMessage(text, options = {}) {
    return new Promise((resolve) => {
      messageQueue.push({ text: String(text), options, resolve });
      if (!currentMessage) showNextMessage();
    });
  }

  function showNextMessage() {
    currentMessage = messageQueue.shift() || null;
    if (!currentMessage) {
      show(el.overlay, false);
      return;
    }
    const { text, options } = currentMessage;
    el.messageText.textContent = text;
    show(el.messageCheckbox, Boolean(options.remember));
    el.remember.checked = false;
    const yesNo = Boolean(options.yesNo);
    const plain = !yesNo && !options.cancel && !options.update;
    show(el.msgOk, plain);
    show(el.msgYes, yesNo);
    show(el.msgCancel, yesNo || Boolean(options.cancel));
    el.msgCancel.textContent = yesNo ? 'Нет' : 'Отмена';
    show(el.msgDownload, !yesNo && Boolean(options.cancel) && Boolean(options.download));
    show(el.msgUpdate, !yesNo && !options.cancel && Boolean(options.update));
    show(el.overlay, true);
    // The button that opened the message keeps no focus behind it: a key
    // press would press it again under the message.
    if (document.activeElement instanceof HTMLElement) document.activeElement.blur();
  }

  function answerMessage(answer) {
    const message = currentMessage;
    if (!message) return;
    const remember = el.remember.checked;
    show(el.overlay, false);
    message.resolve({ answer, remember });
    showNextMessage();
  }

  el.msgOk.addEventListener('click', () => answerMessage('yes'));
  el.msgYes.addEventListener('click', () => answerMessage('yes'));
  el.msgCancel.addEventListener('click', () => answerMessage('no'));
  el.msgDownload.addEventListener('click', () => answerMessage('download'));
  el.msgUpdate.addEventListener('click', () => {
    answerMessage('update');
    run(updateLauncher);
  });

  async function ask(text, extra = {}) {
    const { answer, remember } = await showMessage(text, { yesNo: true, ...extra });
    return { yes: answer === 'yes', remember };
  }

  // ---- Play button ----

  function refreshPlayButton() {
    if (state.isDownloading) return;
    if (!hasGameFolder()) {
      el.play.textContent = 'УСТАНОВИТЬ';
      el.play.className = 'btn-install';
    } else if (state.pendingClientFiles && state.pendingClientFiles.length > 0) {
      el.play.textContent = 'ОБНОВИТЬ';
      el.play.className = 'btn-install';
    } else {
      el.play.textContent = 'ИГРАТЬ';
      el.play.className = 'btn-play';
    }
  }

  function setPassingPlayState(text) {
    el.play.disabled = true;
    el.play.textContent = text;
  }

  el.play.addEventListener('click', () => {
    if (state.isDownloading) return;
    if (!hasGameFolder()) {
      run(installDialog);
    } else if (state.pendingClientFiles && state.pendingClientFiles.length > 0) {
      run(askClientUpdate);
    } else {
      run(launchGame);
    }
  });

  async function installDialog() {
    const text = state.clientAvailable
      ? 'Папка с игрой не указана.\nУкажите папку с Emberfall.exe или скачайте клиент.'
      : 'Папка с игрой не указана.\nУкажите папку с Emberfall.exe.\nКлиент пока недоступен для скачивания.';
    const { answer } = await showMessage(text, { cancel: true, download: state.clientAvailable });
    if (answer === 'download') await fullClientDownload();
  }

  async function askClientUpdate() {
    const files = state.pendingClientFiles;
    const total = files.reduce((sum, file) => sum + Number(file.size || 0), 0);
    const { yes } = await ask(
      `Доступно обновление клиента: ${files.length} файл(ов), ${sizeLabel(total)}.\nОбновить перед запуском?`);
    if (yes) await clientUpdate();
  }

  async function launchGame() {
    setPassingPlayState('...');
    const answer = await invoke('launch_game', {});
    if (hasError(answer)) showMessage(answer.error);
    setTimeout(() => {
      el.play.disabled = false;
      refreshPlayButton();
    }, LAUNCH_COOLDOWN_MS);
  }

  // ---- News and status ----

  async function loadNews() {
    const answer = await invoke('get_news', {});
    const news = answer.news ?? [];
    if (news.length === 0) {
      const line = document.createElement('div');
      line.className = 'news-loading';
      line.textContent = 'Нет новостей';
      el.newsList.replaceChildren(line);
      return;
    }
    el.newsList.replaceChildren(...news.map(newsItem));
  }

  function newsItem(record) {
    const item = document.createElement('div');
    item.className = 'news-item';
    item.dataset.id = String(record.id);

    const header = document.createElement('div');
    header.className = 'news-header';
    const title = document.createElement('span');
    title.className = 'news-title';
    title.textContent = record.title ?? '';
    const date = document.createElement('span');
    date.className = 'news-date';
    date.textContent = dateText(record.date);
    header.append(title, date);

    const preview = document.createElement('div');
    preview.className = 'news-preview';
    const text = document.createElement('span');
    text.className = 'news-preview-text';
    text.textContent = previewText(record.content);
    const more = document.createElement('span');
    more.className = 'news-read-more';
    more.textContent = 'Читать далее →';
    more.addEventListener('click', (event) => {
      event.stopPropagation();
      run(() => openWithConfirmation(`${SITE_ORIGIN}/news#${record.id}`));
    });
    preview.append(text, document.createElement('br'), more);

    item.append(header, preview);
    return item;
  }

  async function requestStatus() {
    const answer = await invoke('get_server_status', {});
    const realm = answer.realms?.[0];
    if (realm && typeof realm.name === 'string' && realm.name !== '') {
      el.serverName.textContent = realm.name;
    }
    if (realm && realm.isOnline === true) {
      el.statusDot.className = 'dot dot-online';
      el.statusText.textContent = 'Онлайн';
      el.onlineCount.textContent = `Игроков: ${realm.onlineCount}`;
    } else {
      el.statusDot.className = 'dot dot-offline';
      el.statusText.textContent = 'Оффлайн';
      el.onlineCount.textContent = '';
    }
  }

  // ---- Manifest, launcher update, client check ----

  async function loadManifest() {
    const manifest = await invoke('get_manifest', {});
    state.manifest = manifest;
    if (hasError(manifest)) {
      setClientText('Сервер недоступен', 'addon-error');
      return;
    }
    const ownVersion = await invoke('get_launcher_version', {});
    const remote = manifest.launcher_version;
    if (typeof remote === 'string' && remote !== '' && isNewerVersion(remote, ownVersion)) {
      showMessage(`Доступна новая версия лаунчера: v${remote}.\nТекущая: v${ownVersion}`, { update: true });
    }
    const files = manifest.client.files;
    state.clientAvailable = files.length > 0;
    show(el.verify, hasGameFolder());
    if (hasGameFolder() && files.length > 0) {
      run(clientCheck);
    } else if (!hasGameFolder()) {
      setClientText(state.clientAvailable ? 'Укажите папку или скачайте' : 'Укажите папку игры', 'addon-update');
    } else {
      setClientText('Актуален', 'addon-ok');
    }
    if (hasGameFolder()) run(() => invoke('force_enable_addons', {}));
  }

  async function updateLauncher() {
    el.msgUpdate.textContent = 'Загрузка...';
    el.msgUpdate.disabled = true;
    const answer = await invoke('download_launcher_update', { url: state.manifest.launcher_url });
    if (hasError(answer)) showMessage(`Ошибка обновления:\n${answer.error}`);
    el.msgUpdate.textContent = 'Обновить';
    el.msgUpdate.disabled = false;
  }

  async function clientCheck() {
    setClientText('Проверка...');
    setPassingPlayState('ПРОВЕРКА 0%');
    el.verify.disabled = true;
    const answer = await invoke('check_client_updates', {
      files: state.manifest.client.files,
      baseUrl: state.manifest.client.base_url,
    });
    el.play.disabled = false;
    el.verify.disabled = false;
    if (hasError(answer)) {
      setClientText(answer.error, 'addon-error');
    } else if (answer.needs_update === true) {
      state.pendingClientFiles = answer.files;
      setClientText(`Обновление: ${answer.total_files} файл(ов), ${sizeLabel(answer.total_size)}`, 'addon-update');
    } else {
      state.pendingClientFiles = null;
      setClientText('Актуален', 'addon-ok');
    }
    refreshPlayButton();
  }

  function onCheckProgress(payload) {
    const percent = payload.total > 0 ? (payload.checked * 100) / payload.total : 0;
    el.play.textContent = `ПРОВЕРКА ${fixed(percent, 0)}%`;
    setClientText(`Проверка... ${payload.checked}/${payload.total}`);
  }

  // ---- Downloads ----

  function startDownloadArea(playText) {
    clearTimeout(state.resetTimer);
    state.resetTimer = null;
    state.isDownloading = true;
    state.isPaused = false;
    show(el.downloadSection, true);
    el.pause.textContent = 'Пауза';
    setPassingPlayState(playText);
  }

  function resetDownloadArea() {
    state.isDownloading = false;
    state.isPaused = false;
    el.play.disabled = false;
    refreshPlayButton();
    clearTimeout(state.resetTimer);
    state.resetTimer = setTimeout(() => {
      state.resetTimer = null;
      show(el.downloadSection, false);
      el.barFill.style.width = '0%';
      el.barText.textContent = '0%';
      el.speed.textContent = '';
      el.eta.textContent = '';
    }, RESET_DELAY_MS);
  }

  async function clientUpdate() {
    const files = state.pendingClientFiles;
    // A question answered while a download already runs starts no second one.
    if (state.isDownloading || !files || files.length === 0) return;
    startDownloadArea('ОБНОВЛЕНИЕ...');
    const answer = await invoke('download_client_files', { files });
    if (hasError(answer)) {
      showMessage(`Ошибка обновления: ${answer.error}`);
      resetDownloadArea();
      await clientCheck();
    } else if (answer.paused === true) {
      resetDownloadArea();
      await clientCheck();
    } else {
      state.pendingClientFiles = null;
      setClientText('Актуален', 'addon-ok');
      await invoke('delete_game_folder', { folderName: 'Cache' });
      showMessage(`Клиент обновлён! Файлов: ${answer.files_done}\n\nПапка Cache была автоматически очищена.`);
      resetDownloadArea();
    }
  }

  async function fullClientDownload() {
    if (state.isDownloading) return;
    if (!state.clientAvailable) {
      showMessage('Клиент пока недоступен для загрузки. Попробуйте позже.');
      return;
    }
    const folder = await invoke('select_download_folder', {});
    if (folder === null || folder === undefined || folder === '') return;
    state.settings.game_path = folder;
    await invoke('save_settings', { gamePath: folder });
    el.gamePath.value = folder;
    const { client } = state.manifest;
    const files = client.files.map((file) => ({ ...file, url: `${client.base_url}${file.path}` }));
    startDownloadArea('ЗАГРУЗКА...');
    const answer = await invoke('download_client_files', { files });
    if (hasError(answer)) {
      showMessage(`Ошибка загрузки: ${answer.error}`);
      resetDownloadArea();
      await clientCheck();
    } else if (answer.paused === true) {
      resetDownloadArea();
      await clientCheck();
    } else {
      setClientText('Актуален', 'addon-ok');
      showMessage(`Клиент успешно загружен! Файлов: ${answer.files_done}`);
      resetDownloadArea();
      run(() => invoke('force_enable_addons', {}));
    }
  }

  function setFill(percent) {
    el.barFill.style.width = `${fixed(percent, 1)}%`;
  }

  function onClientUpdateProgress(p) {
    setFill(p.percent);
    el.barText.textContent = `${fixed(p.percent, 1)}% — ${sizeLabel(p.downloaded_bytes)} / ${sizeLabel(p.total_bytes)}`;
    el.speed.textContent = `${fixed(p.speed / MIB, 1)} MB/s`;
    el.eta.textContent = `[${p.file_index}/${p.total_files}] ${baseName(p.current_file)}`;
  }

  function onClientUpdateComplete() {
    el.barFill.style.width = '100%';
    el.barText.textContent = 'Готово!';
  }

  function onArchiveProgress(p) {
    setFill(p.percent);
    const totalLabel = p.total === 0 ? '? MB' : sizeLabel(p.total);
    el.barText.textContent = `${fixed(p.percent, 1)}% — ${sizeLabel(p.downloaded)} / ${totalLabel}`;
    el.speed.textContent = `${fixed(p.speed / MIB, 1)} MB/s`;
    if (p.remaining > 0) {
      const minutes = Math.floor(p.remaining / 60);
      const seconds = Math.floor(p.remaining - minutes * 60);
      el.eta.textContent = minutes >= 1 ? `~${minutes} мин ${seconds} сек` : `~${seconds} сек`;
    }
  }

  async function onArchiveComplete(payload) {
    el.barFill.style.width = '100%';
    el.barText.textContent = 'Распаковка...';
    el.speed.textContent = '';
    el.eta.textContent = '';
    const destDir = state.archiveDownload?.destDir;
    if (!destDir) return;
    const answer = await invoke('extract_archive', { archivePath: payload.path, destDir });
    if (hasError(answer)) {
      showMessage(`Ошибка распаковки: ${answer.error}`);
    } else {
      state.settings.game_path = destDir;
      run(() => invoke('save_settings', { gamePath: destDir }));
      el.gamePath.value = destDir;
      showMessage('Клиент успешно загружен и распакован!');
      run(() => invoke('force_enable_addons', {}));
    }
    state.archiveDownload = null;
    resetDownloadArea();
  }

  el.pause.addEventListener('click', () => {
    if (!state.isPaused) {
      state.isPaused = true;
      el.pause.textContent = 'Продолжить';
      run(() => invoke('pause_download', {}));
    } else {
      state.isPaused = false;
      el.pause.textContent = 'Пауза';
      const archive = state.archiveDownload;
      if (archive) run(() => invoke('resume_download', { url: archive.url, destDir: archive.destDir }));
    }
  });

  // ---- Settings dialog ----

  el.settingsButton.addEventListener('click', () => show(el.settingsModal, true));
  el.closeSettings.addEventListener('click', () => show(el.settingsModal, false));
  el.settingsModal.addEventListener('click', (event) => {
    if (event.target === el.settingsModal) show(el.settingsModal, false);
  });

  function folderChosen(path) {
    state.settings.game_path = path;
    el.gamePath.value = path;
    show(el.verify, true);
    refreshPlayButton();
    if (state.clientAvailable) run(clientCheck);
    run(() => invoke('force_enable_addons', {}));
  }

  el.browse.addEventListener('click', () => run(async () => {
    const answer = await invoke('select_game_folder', {});
    if (answer === null || typeof answer !== 'object') return;
    if ('path' in answer) folderChosen(answer.path);
    else if ('error' in answer) showMessage(answer.error);
  }));

  el.speedLimit.addEventListener('change', () => {
    const limit = parseInt(el.speedLimit.value, 10);
    state.settings.download_speed_limit = limit;
    run(() => invoke('save_settings', { downloadSpeedLimit: limit }));
  });

  function deleteFolderFlow(folderName, question) {
    return async () => {
      if (!hasGameFolder()) {
        showMessage('Сначала укажите папку с игрой');
        return;
      }
      const { yes } = await ask(question);
      if (!yes) return;
      const answer = await invoke('delete_game_folder', { folderName });
      showMessage(hasError(answer) ? `Ошибка: ${answer.error}` : `Папка ${folderName} удалена`);
    };
  }

  el.deleteCache.addEventListener('click', () => run(deleteFolderFlow(
    'Cache', 'Удалить папку Cache? Она будет пересоздана при запуске игры.')));
  el.deleteWtf.addEventListener('click', () => run(deleteFolderFlow(
    'WTF', 'Удалить папку WTF? Это сбросит все настройки аддонов и игры!')));

  // ---- Links ----

  el.verify.addEventListener('click', () => {
    if (state.isDownloading || el.verify.disabled || !hasGameFolder()) return;
    if (!state.clientAvailable) {
      showMessage('Манифест клиента недоступен. Попробуйте позже.');
      return;
    }
    run(clientCheck);
  });

  el.account.addEventListener('click', () => run(() => openWithConfirmation(`${SITE_ORIGIN}/account`)));

  async function openWithConfirmation(url) {
    if (state.settings.skip_browser_confirm === true) {
      await invoke('open_external', { url });
      return;
    }
    const { yes, remember } = await ask('Ссылка откроется в браузере.\nПродолжить?', { remember: true });
    if (!yes) return;
    if (remember) {
      state.settings.skip_browser_confirm = true;
      // Sent before the opening, not waited for; a refusal changes nothing here.
      invoke('save_settings', { skipBrowserConfirm: true }).catch(() => {});
    }
    await invoke('open_external', { url });
  }

  // ---- Window controls ----

  el.titlebar.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || event.target.closest('.titlebar-btn')) return;
    run(() => bridge.window.startDragging());
  });
  el.minimize.addEventListener('click', () => run(() => bridge.window.minimize()));
  el.close.addEventListener('click', () => run(() => bridge.window.close()));

  // ---- Start-up ----

  async function startUp() {
    const settings = await invoke('get_settings', {});
    state.settings = { ...state.settings, ...settings };
    el.gamePath.value = state.settings.game_path || '';
    el.speedLimit.value = String(state.settings.download_speed_limit ?? 0);

    const version = await invoke('get_launcher_version', {});
    el.launcherVersion.textContent = `v${version}`;

    bridge.listen('update-check-progress', onCheckProgress);
    bridge.listen('client-update-progress', onClientUpdateProgress);
    bridge.listen('client-update-complete', onClientUpdateComplete);
    bridge.listen('download-progress', onArchiveProgress);
    bridge.listen('download-complete', (payload) => run(() => onArchiveComplete(payload)));

    refreshPlayButton();

    run(loadNews);
    run(requestStatus);
    run(loadManifest);
    setInterval(() => run(requestStatus), STATUS_INTERVAL_MS);
  }

  run(startUp);
})();
