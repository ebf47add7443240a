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
    content: $('content'),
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
    settingsBox: document.querySelector('#settings-modal .modal-content'),
    closeSettings: $('btn-close-settings'),
    gamePath: $('input-game-path'),
    browse: $('btn-browse'),
    speedLimit: $('select-speed-limit'),
    deleteCache: $('btn-delete-cache'),
    deleteWtf: $('btn-delete-wtf'),
    launcherVersion: $('launcher-version'),
    overlay: $('message-overlay'),
    messageBox: $('message-box'),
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
    retryTimer: null,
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

  function timeLeftText(totalSeconds) {
    const minutes = Math.floor(totalSeconds / 60);
    const seconds = Math.floor(totalSeconds - minutes * 60);
    return minutes >= 1 ? `~${minutes} мин ${seconds} сек` : `~${seconds} сек`;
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

  // The bridge rejects with an Error; its text is what the player is shown.
  const refusalText = (reason) => (reason instanceof Error ? reason.message : String(reason));

  const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
  const isText = (value) => typeof value === 'string';
  const isCount = (value) => Number.isSafeInteger(value) && value >= 0;
  const textOr = (value, absent) => (isText(value) ? value : absent);
  const listOf = (value) => (Array.isArray(value) ? value : []);
  const anyAnswer = () => true;
  const succeeded = (answer) => isRecord(answer) && answer.success === true;

  // A refused call and an answer the page cannot read both come back as an
  // error answer, so every flow ends the way a failed command ends it: shown,
  // and with its controls given back.
  async function request(command, args, readable) {
    let answer;
    try {
      answer = await invoke(command, args);
    } catch (reason) {
      return { error: refusalText(reason) };
    }
    if (hasError(answer) ? isText(answer.error) : readable(answer)) return answer;
    return { error: `Внутренняя ошибка: неожиданный ответ команды ${command}` };
  }

  // ---- Server documents: a member that is missing or of another type reads as absent ----

  // A news id goes into a link: only a non-empty text or a finite number is one.
  function newsId(value) {
    if (typeof value === 'string' && value !== '') return value;
    if (typeof value === 'number' && Number.isFinite(value)) return String(value);
    return null;
  }

  function playerCount(value) {
    return isCount(value) ? `Игроков: ${value}` : '';
  }

  // Records the back end could not take as client files are left out, so one
  // bad entry neither refuses the whole check nor builds a broken download URL.
  const isClientFile = (file) => isRecord(file) && typeof file.path === 'string'
    && typeof file.sha256 === 'string' && isCount(file.size);

  // What the page uses of the manifest. Files without a base URL cannot be
  // fetched, so they count as not listed.
  function readManifest(doc) {
    const manifest = isRecord(doc) ? doc : {};
    const client = isRecord(manifest.client) ? manifest.client : {};
    const baseUrl = textOr(client.base_url, null);
    return {
      launcherVersion: textOr(manifest.launcher_version, ''),
      launcherUrl: textOr(manifest.launcher_url, null),
      baseUrl: baseUrl ?? '',
      files: baseUrl === null ? [] : listOf(client.files).filter(isClientFile),
    };
  }

  // A settings member of another type counts as not set.
  function readSettings(doc) {
    const settings = isRecord(doc) ? doc : {};
    return {
      game_path: textOr(settings.game_path, ''),
      download_speed_limit: isCount(settings.download_speed_limit) ? settings.download_speed_limit : 0,
      skip_browser_confirm: settings.skip_browser_confirm === true,
    };
  }

  // ---- Command answers: anything else is reported as a fault ----

  const isFileToDownload = (file) => isRecord(file) && isText(file.path) && isText(file.url) && isCount(file.size);

  // The files and totals are read only when there is something to fetch.
  const isCheckAnswer = (answer) => isRecord(answer) && (answer.needs_update === false
    || (answer.needs_update === true && Array.isArray(answer.files) && answer.files.every(isFileToDownload)
      && isCount(answer.total_files) && isCount(answer.total_size)));

  const isDownloadAnswer = (answer) => isRecord(answer)
    && (answer.paused === true || (answer.success === true && isCount(answer.files_done)));

  const isSaved = (answer) => answer === true;

  const isFolderAnswer = (answer) => answer === null || (isRecord(answer) && isText(answer.path) && answer.path !== '');

  function show(element, visible) {
    element.classList.toggle('hidden', !visible);
  }

  function setClientText(text, stateClass) {
    el.clientText.textContent = text;
    el.clientText.className = stateClass || '';
  }

  const hasGameFolder = () => Boolean(state.settings.game_path);

  // ---- Dialogs: while one is open, nothing behind it takes focus or keys ----

  // In stacking order: a message lies above the settings dialog.
  const settingsDialog = { layer: el.settingsModal, box: el.settingsBox, returnFocus: null };
  const messageDialog = { layer: el.overlay, box: el.messageBox, returnFocus: null };
  const dialogs = [settingsDialog, messageDialog];

  const isOpen = (dialog) => !dialog.layer.classList.contains('hidden');
  const topDialog = () => dialogs.findLast(isOpen) ?? null;

  // Inert controls take no focus, no click and no key, whatever reaches them.
  function updateInert() {
    const top = topDialog();
    el.titlebar.inert = top !== null;
    el.content.inert = top !== null;
    for (const dialog of dialogs) dialog.layer.inert = top !== null && dialog !== top;
  }

  function openDialog(dialog) {
    if (!isOpen(dialog)) {
      const active = document.activeElement;
      dialog.returnFocus = active instanceof HTMLElement && active !== document.body ? active : null;
      show(dialog.layer, true);
      updateInert();
    }
    // The box itself takes focus, not a button: a stray Enter confirms nothing.
    dialog.box.focus();
  }

  function closeDialog(dialog) {
    if (!isOpen(dialog)) return;
    show(dialog.layer, false);
    updateInert();
    const target = dialog.returnFocus;
    dialog.returnFocus = null;
    // Back to the control that had focus; one that is gone, hidden or disabled
    // by now cannot take it, and the dialog still open (or nothing) does.
    target?.focus();
    if (target && document.activeElement === target) return;
    const top = topDialog();
    if (top) top.box.focus();
    else if (document.activeElement instanceof HTMLElement) document.activeElement.blur();
  }

  const FOCUSABLE = 'button, input, select, textarea, a[href], [tabindex]';

  function tabStops(box) {
    return [...box.querySelectorAll(FOCUSABLE)]
      .filter((node) => node.tabIndex >= 0 && !node.disabled && node.getClientRects().length > 0);
  }

  // Tab and Shift+Tab go round inside the top dialog; past its ends the
  // browser would leave the page instead.
  document.addEventListener('keydown', (event) => {
    const top = topDialog();
    if (event.key !== 'Tab' || !top) return;
    const stops = tabStops(top.box);
    const active = document.activeElement;
    const at = stops.indexOf(active);
    let next = null;
    if (stops.length === 0) next = top.box;
    else if (event.shiftKey && at <= 0) next = stops[stops.length - 1];
    else if (!event.shiftKey && (at === stops.length - 1 || !top.box.contains(active))) next = stops[0];
    if (next) {
      event.preventDefault();
      next.focus();
    }
  });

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
      closeDialog(messageDialog);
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
    openDialog(messageDialog);
  }

  function answerMessage(answer) {
    const message = currentMessage;
    if (!message) return;
    const remember = el.remember.checked;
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
    const answer = await request('launch_game', {}, succeeded);
    if (hasError(answer)) showMessage(answer.error);
    setTimeout(() => {
      el.play.disabled = false;
      refreshPlayButton();
    }, LAUNCH_COOLDOWN_MS);
  }

  // ---- News and status ----

  async function loadNews() {
    // A refused request ends like an empty list, not on the loading line.
    const answer = await request('get_news', {}, anyAnswer);
    const news = listOf(isRecord(answer) ? answer.news : null).filter(isRecord);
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
    const id = newsId(record.id);
    if (id !== null) item.dataset.id = id;

    const header = document.createElement('div');
    header.className = 'news-header';
    const title = document.createElement('span');
    title.className = 'news-title';
    title.textContent = textOr(record.title, '');
    const date = document.createElement('span');
    date.className = 'news-date';
    date.textContent = dateText(textOr(record.date, ''));
    header.append(title, date);

    const preview = document.createElement('div');
    preview.className = 'news-preview';
    const text = document.createElement('span');
    text.className = 'news-preview-text';
    text.textContent = previewText(textOr(record.content, ''));
    preview.append(text);
    // Without an id there is no page to open.
    if (id !== null) {
      const more = document.createElement('span');
      more.className = 'news-read-more';
      more.textContent = 'Читать далее →';
      more.addEventListener('click', (event) => {
        event.stopPropagation();
        run(() => openWithConfirmation(`${SITE_ORIGIN}/news#${id}`));
      });
      preview.append(document.createElement('br'), more);
    }

    item.append(header, preview);
    return item;
  }

  async function requestStatus() {
    const answer = await invoke('get_server_status', {});
    const [first] = listOf(isRecord(answer) ? answer.realms : null);
    const realm = isRecord(first) ? first : {};
    if (typeof realm.name === 'string' && realm.name !== '') {
      el.serverName.textContent = realm.name;
    }
    if (realm.isOnline === true) {
      el.statusDot.className = 'dot dot-online';
      el.statusText.textContent = 'Онлайн';
      el.onlineCount.textContent = playerCount(realm.onlineCount);
    } else {
      el.statusDot.className = 'dot dot-offline';
      el.statusText.textContent = 'Оффлайн';
      el.onlineCount.textContent = '';
    }
  }

  // ---- Manifest, launcher update, client check ----

  async function loadManifest() {
    const answer = await request('get_manifest', {}, anyAnswer);
    if (hasError(answer)) {
      setClientText('Сервер недоступен', 'addon-error');
      return;
    }
    const manifest = readManifest(answer);
    state.manifest = manifest;
    const ownVersion = await request('get_launcher_version', {}, isText);
    const remote = manifest.launcherVersion;
    // Without an installer to fetch, or an own version to compare with, there is no offer.
    if (remote !== '' && manifest.launcherUrl !== null && !hasError(ownVersion) && isNewerVersion(remote, ownVersion)) {
      showMessage(`Доступна новая версия лаунчера: v${remote}.\nТекущая: v${ownVersion}`, { update: true });
    }
    const { files } = manifest;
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
    // Success ends the launcher: any answer at all is a failed update.
    const answer = await request('download_launcher_update', { url: state.manifest.launcherUrl }, () => false);
    if (hasError(answer)) showMessage(`Ошибка обновления:\n${answer.error}`);
    el.msgUpdate.textContent = 'Обновить';
    el.msgUpdate.disabled = false;
  }

  async function clientCheck() {
    setClientText('Проверка...');
    setPassingPlayState('ПРОВЕРКА 0%');
    el.verify.disabled = true;
    const args = { files: state.manifest.files, baseUrl: state.manifest.baseUrl };
    const answer = await request('check_client_updates', args, isCheckAnswer);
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
    setPaused(false);
    show(el.downloadSection, true);
    setPassingPlayState(playText);
  }

  function resetDownloadArea() {
    stopRetryCountdown();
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
    const answer = await request('download_client_files', { files }, isDownloadAnswer);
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
      // Its answer is not examined; even a refused deletion ends the download.
      await request('delete_game_folder', { folderName: 'Cache' }, anyAnswer);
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
    const folder = await request('select_download_folder', {}, (answer) => answer === null || isText(answer));
    if (hasError(folder)) {
      showMessage(`Ошибка загрузки: ${folder.error}`);
      return;
    }
    if (folder === null || folder === '') return;
    const previous = state.settings.game_path;
    state.settings.game_path = folder;
    // The download writes into the stored folder: without it saved, none starts.
    const saved = await request('save_settings', { gamePath: folder }, isSaved);
    if (hasError(saved)) {
      state.settings.game_path = previous;
      showMessage(`Ошибка загрузки: ${saved.error}`);
      return;
    }
    el.gamePath.value = folder;
    const { baseUrl } = state.manifest;
    const files = state.manifest.files.map((file) => ({ ...file, url: `${baseUrl}${file.path}` }));
    startDownloadArea('ЗАГРУЗКА...');
    const answer = await request('download_client_files', { files }, isDownloadAnswer);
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
    stopRetryCountdown();
    setFill(p.percent);
    el.barText.textContent = `${fixed(p.percent, 1)}% — ${sizeLabel(p.downloaded_bytes)} / ${sizeLabel(p.total_bytes)}`;
    el.speed.textContent = `${fixed(p.speed / MIB, 1)} MB/s`;
    const file = `[${p.file_index}/${p.total_files}] ${baseName(p.current_file)}`;
    // null until the back end has an estimate.
    const estimated = typeof p.eta_seconds === 'number' && Number.isFinite(p.eta_seconds) && p.eta_seconds >= 0;
    el.eta.textContent = estimated ? `${file} — ${timeLeftText(p.eta_seconds)}` : file;
  }

  function onClientUpdateComplete() {
    stopRetryCountdown();
    el.barFill.style.width = '100%';
    el.barText.textContent = 'Готово!';
  }

  function onArchiveProgress(p) {
    stopRetryCountdown();
    setFill(p.percent);
    const totalLabel = p.total === 0 ? '? MB' : sizeLabel(p.total);
    el.barText.textContent = `${fixed(p.percent, 1)}% — ${sizeLabel(p.downloaded)} / ${totalLabel}`;
    el.speed.textContent = `${fixed(p.speed / MIB, 1)} MB/s`;
    if (p.remaining > 0) el.eta.textContent = timeLeftText(p.remaining);
  }

  // The running download lost its connection and waits to try again; its
  // next progress event, once bytes flow, replaces the text.
  function onTransferRetry(p) {
    stopRetryCountdown();
    let left = Math.max(0, Math.ceil(Number(p.wait_seconds)) || 0);
    const showLeft = () => { el.barText.textContent = `Связь прервана, повтор через ${left} с…`; };
    showLeft();
    el.speed.textContent = '';
    if (left === 0) return;
    state.retryTimer = setInterval(() => {
      left -= 1;
      showLeft();
      if (left === 0) stopRetryCountdown();
    }, 1000);
  }

  function stopRetryCountdown() {
    clearInterval(state.retryTimer);
    state.retryTimer = null;
  }

  async function onArchiveComplete(payload) {
    stopRetryCountdown();
    el.barFill.style.width = '100%';
    el.barText.textContent = 'Распаковка...';
    el.speed.textContent = '';
    el.eta.textContent = '';
    const destDir = state.archiveDownload?.destDir;
    if (!destDir) return;
    const answer = await request('extract_archive', { archivePath: payload.path, destDir }, succeeded);
    if (hasError(answer)) {
      showMessage(`Ошибка распаковки: ${answer.error}`);
    } else {
      state.settings.game_path = destDir;
      saveSetting({ gamePath: destDir });
      el.gamePath.value = destDir;
      showMessage('Клиент успешно загружен и распакован!');
      run(() => invoke('force_enable_addons', {}));
    }
    state.archiveDownload = null;
    resetDownloadArea();
  }

  function setPaused(paused) {
    state.isPaused = paused;
    el.pause.textContent = paused ? 'Продолжить' : 'Пауза';
  }

  async function pauseDownload() {
    setPaused(true);
    const answer = await request('pause_download', {}, (reply) => isRecord(reply) && reply.paused === true);
    if (!hasError(answer)) return;
    showMessage(answer.error);
    // No pause was asked for: the download runs on and the button offers it again.
    if (state.isPaused) setPaused(false);
  }

  el.pause.addEventListener('click', () => {
    if (!state.isPaused) {
      run(pauseDownload);
    } else {
      setPaused(false);
      const archive = state.archiveDownload;
      // Its answer ends the archive download; only a refusal is the button's to show.
      if (archive) {
        run(() => invoke('resume_download', { url: archive.url, destDir: archive.destDir })
          .catch((reason) => showMessage(refusalText(reason))));
      }
    }
  });

  // ---- Settings dialog ----

  el.settingsButton.addEventListener('click', () => openDialog(settingsDialog));
  el.closeSettings.addEventListener('click', () => closeDialog(settingsDialog));

  // The dark layer closes the dialog only when pressed and released on it: a
  // drag from the box out to the layer, or back, is no click on the layer.
  let layerPress = null;
  let layerRelease = null;
  el.settingsModal.addEventListener('pointerdown', (event) => { layerPress = event.target; });
  el.settingsModal.addEventListener('pointerup', (event) => { layerRelease = event.target; });
  el.settingsModal.addEventListener('click', (event) => {
    const onLayer = [event.target, layerPress, layerRelease].every((target) => target === el.settingsModal);
    layerPress = null;
    layerRelease = null;
    if (onLayer) closeDialog(settingsDialog);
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
    const answer = await request('select_game_folder', {}, isFolderAnswer);
    if (hasError(answer)) showMessage(answer.error);
    else if (answer !== null) folderChosen(answer.path);
  }));

  // Sent at once but not waited for by the flow that saves; a failed save is still shown.
  function saveSetting(args) {
    request('save_settings', args, isSaved).then((answer) => {
      if (hasError(answer)) showMessage(answer.error);
    });
  }

  el.speedLimit.addEventListener('change', () => {
    const limit = parseInt(el.speedLimit.value, 10);
    state.settings.download_speed_limit = limit;
    saveSetting({ downloadSpeedLimit: limit });
  });

  function deleteFolderFlow(folderName, question) {
    return async () => {
      if (!hasGameFolder()) {
        showMessage('Сначала укажите папку с игрой');
        return;
      }
      const { yes } = await ask(question);
      if (!yes) return;
      const answer = await request('delete_game_folder', { folderName }, succeeded);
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
    if (state.settings.skip_browser_confirm !== true) {
      const { yes, remember } = await ask('Ссылка откроется в браузере.\nПродолжить?', { remember: true });
      if (!yes) return;
      if (remember) {
        state.settings.skip_browser_confirm = true;
        // Sent before the opening; the link opens whether or not it is stored.
        saveSetting({ skipBrowserConfirm: true });
      }
    }
    const answer = await request('open_external', { url }, (reply) => reply === null);
    if (hasError(answer)) showMessage(answer.error);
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
    // Refused or unreadable settings read as defaults: the page still starts.
    state.settings = readSettings(await request('get_settings', {}, isRecord));
    el.gamePath.value = state.settings.game_path;
    el.speedLimit.value = String(state.settings.download_speed_limit);

    const version = await request('get_launcher_version', {}, isText);
    if (!hasError(version)) el.launcherVersion.textContent = `v${version}`;

    bridge.listen('update-check-progress', onCheckProgress);
    bridge.listen('client-update-progress', onClientUpdateProgress);
    bridge.listen('client-update-complete', onClientUpdateComplete);
    bridge.listen('download-progress', onArchiveProgress);
    bridge.listen('download-complete', (payload) => run(() => onArchiveComplete(payload)));
    bridge.listen('transfer-retry', onTransferRetry);

    refreshPlayButton();

    run(loadNews);
    run(requestStatus);
    run(loadManifest);
    setInterval(() => run(requestStatus), STATUS_INTERVAL_MS);
  }

  run(startUp);
})();
