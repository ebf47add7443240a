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
    checkReport: $('check-report'),
    checkReportText: $('check-report-text'),
    checkDetails: $('btn-check-details'),
    addonStatus: $('addon-status'),
    resumeArchive: $('btn-resume-archive'),
    account: $('btn-account'),
    downloadSection: $('download-section'),
    bar: $('download-bar-wrap'),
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
    autoAddons: $('input-auto-addons'),
    fullCheck: $('btn-full-check'),
    copyDiagnostics: $('btn-copy-diagnostics'),
    diagnosticsStatus: $('diagnostics-status'),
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
    msgArchive: $('msg-btn-archive'),
    msgFolder: $('msg-btn-folder'),
    reportModal: $('report-modal'),
    reportBox: document.querySelector('#report-modal .modal-content'),
    reportList: $('report-list'),
    closeReport: $('btn-close-report'),
    live: $('live-status'),
  };

  const state = {
    settings: { game_path: '', download_speed_limit: 0, skip_browser_confirm: false, auto_update_addons: true },
    manifest: null,
    clientAvailable: false,
    pendingClientFiles: null,
    isDownloading: false,
    isPaused: false,
    // The running archive download's arguments; its handlers stay idle without one.
    archiveDownload: null,
    // An archive download left unfinished by an earlier run, as get_settings told it.
    pendingArchive: null,
    // The files the last check found missing or changed.
    reportFiles: [],
    diagnosticsTimer: null,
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

  const isDigest = (value) => isText(value) && /^[0-9a-f]{64}$/.test(value);

  // The whole client as one archive; without a URL, size and digest the back
  // end could not check it, so it is not offered.
  function readArchive(value) {
    if (!isRecord(value) || !isText(value.url) || value.url === '' || !isCount(value.size) || !isDigest(value.sha256)) {
      return null;
    }
    return { url: value.url, size: value.size, sha256: value.sha256 };
  }

  const isAddonInfo = (addon) => isRecord(addon)
    && ['name', 'version', 'folder', 'url'].every((key) => isText(addon[key]));

  // What the page uses of the manifest. Files without a base URL cannot be
  // fetched, so they count as not listed.
  function readManifest(doc) {
    const manifest = isRecord(doc) ? doc : {};
    const client = isRecord(manifest.client) ? manifest.client : {};
    const baseUrl = textOr(client.base_url, null);
    const listed = listOf(client.files).filter(isClientFile);
    return {
      launcherVersion: textOr(manifest.launcher_version, ''),
      launcherUrl: textOr(manifest.launcher_url, null),
      launcherSignature: textOr(manifest.launcher_signature, null),
      baseUrl: baseUrl ?? '',
      files: baseUrl === null ? [] : listed,
      archive: readArchive(client.archive),
      // What the archive unpacks to, for the free-space check before it starts.
      unpackedSize: listed.length > 0 ? listed.reduce((sum, file) => sum + file.size, 0) : null,
      addons: listOf(manifest.addons).filter(isAddonInfo)
        .map(({ name, version, folder, url }) => ({ name, version, folder, url })),
    };
  }

  function readPendingArchive(value) {
    if (!isRecord(value) || !isText(value.url) || value.url === '' || !isText(value.dest_dir) || value.dest_dir === ''
      || !isCount(value.size) || !isText(value.sha256)) {
      return null;
    }
    return {
      url: value.url, destDir: value.dest_dir, size: value.size, sha256: value.sha256,
      downloaded: isCount(value.downloaded) ? value.downloaded : 0,
    };
  }

  // A settings member of another type counts as not set.
  function readSettings(doc) {
    const settings = isRecord(doc) ? doc : {};
    return {
      game_path: textOr(settings.game_path, ''),
      download_speed_limit: isCount(settings.download_speed_limit) ? settings.download_speed_limit : 0,
      skip_browser_confirm: settings.skip_browser_confirm === true,
      auto_update_addons: settings.auto_update_addons !== false,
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

  // The one polite live region: what changed is read out without moving focus.
  function announce(text) {
    el.live.textContent = text;
  }

  // ---- Dialogs: while one is open, nothing behind it takes focus or keys ----

  // In stacking order: a message lies above the other dialogs.
  const settingsDialog = { layer: el.settingsModal, box: el.settingsBox, returnFocus: null };
  const reportDialog = { layer: el.reportModal, box: el.reportBox, returnFocus: null };
  const messageDialog = { layer: el.overlay, box: el.messageBox, returnFocus: null };
  const dialogs = [settingsDialog, reportDialog, messageDialog];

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

  // Esc closes the top dialog; a message closes as its "Нет" or "Отмена" would.
  document.addEventListener('keydown', (event) => {
    const top = topDialog();
    if (event.key !== 'Escape' || !top) return;
    event.preventDefault();
    if (top === messageDialog) answerMessage('no');
    else closeDialog(top);
  });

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

  // options: { yesNo, remember, cancel, download, archive, folder, update }. Resolves
  // with { answer: 'yes' | 'no' | 'download' | 'archive' | 'folder' | 'update', remember }.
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
    show(el.msgArchive, !yesNo && Boolean(options.cancel) && Boolean(options.archive));
    show(el.msgFolder, !yesNo && Boolean(options.cancel) && Boolean(options.folder));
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
  el.msgArchive.addEventListener('click', () => answerMessage('archive'));
  el.msgFolder.addEventListener('click', () => answerMessage('folder'));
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
    const archive = state.manifest?.archive ?? null;
    const text = state.clientAvailable || archive !== null
      ? 'Папка с игрой не указана.\nУкажите папку с Emberfall.exe или скачайте клиент.'
      : 'Папка с игрой не указана.\nУкажите папку с Emberfall.exe.\nКлиент пока недоступен для скачивания.';
    const { answer } = await showMessage(text, {
      cancel: true, download: state.clientAvailable, archive: archive !== null, folder: true,
    });
    if (answer === 'download') await fullClientDownload();
    else if (answer === 'archive') await archiveInstall();
    else if (answer === 'folder') await chooseGameFolder();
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
      // A real button, so Tab reaches it and Enter or Space opens it.
      const more = document.createElement('button');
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
    if (hasGameFolder()) run(updateAddonsThenEnable);
  }

  async function updateLauncher() {
    el.msgUpdate.textContent = 'Загрузка...';
    el.msgUpdate.disabled = true;
    const { launcherUrl, launcherSignature } = state.manifest;
    const args = launcherSignature === null ? { url: launcherUrl } : { url: launcherUrl, signature: launcherSignature };
    // Success ends the launcher: any answer at all is a failed update.
    const answer = await request('download_launcher_update', args, () => false);
    if (hasError(answer)) showMessage(`Ошибка обновления:\n${answer.error}`);
    el.msgUpdate.textContent = 'Обновить';
    el.msgUpdate.disabled = false;
  }

  // fullCheck hashes every file again instead of trusting the hash cache.
  async function clientCheck({ fullCheck = false } = {}) {
    setClientText('Проверка...');
    setPassingPlayState('ПРОВЕРКА 0%');
    el.verify.disabled = true;
    el.fullCheck.disabled = true;
    showCheckReport(null);
    const args = { files: state.manifest.files, baseUrl: state.manifest.baseUrl };
    if (fullCheck) args.fullCheck = true;
    const answer = await request('check_client_updates', args, isCheckAnswer);
    el.play.disabled = false;
    el.verify.disabled = false;
    el.fullCheck.disabled = false;
    showCheckReport(answer);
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

  // The line under the client status after a check, and the list behind "Подробнее".
  function showCheckReport(answer) {
    if (answer === null || hasError(answer)) {
      state.reportFiles = [];
      show(el.checkReport, false);
      return;
    }
    const checked = state.manifest.files.length;
    const files = answer.needs_update === true ? answer.files : [];
    state.reportFiles = files;
    const text = files.length === 0
      ? `Проверено ${checked} файлов: всё в порядке`
      : `Нужно обновить ${files.length} из ${checked} (${sizeLabel(answer.total_size)})`;
    el.checkReportText.textContent = text;
    show(el.checkDetails, files.length > 0);
    show(el.checkReport, true);
    announce(text);
  }

  function openReportList() {
    el.reportList.replaceChildren(...state.reportFiles.map((file) => {
      const item = document.createElement('li');
      const name = document.createElement('span');
      name.className = 'report-path';
      name.textContent = file.path;
      const size = document.createElement('span');
      size.className = 'report-size';
      size.textContent = sizeLabel(file.size);
      item.append(name, size);
      return item;
    }));
    el.reportList.scrollTop = 0;
    openDialog(reportDialog);
  }

  el.checkDetails.addEventListener('click', openReportList);
  el.closeReport.addEventListener('click', () => closeDialog(reportDialog));

  // ---- Add-ons: brought up to date before they are enabled; never in the way of the game ----

  const isAddonStatusList = (answer) => Array.isArray(answer) && answer.every((status) => isRecord(status)
    && isText(status.name) && isText(status.folder) && isText(status.url) && typeof status.needs_update === 'boolean');

  function showAddonStatus(text, stateClass) {
    el.addonStatus.textContent = text;
    el.addonStatus.className = stateClass;
    announce(text);
  }

  // One add-on at a time, so a slow server is not asked for all of them at
  // once; a failure is remembered and the rest still update.
  async function updateAddons(addons) {
    const statuses = await request('check_addons', { addons }, isAddonStatusList);
    if (hasError(statuses)) {
      showAddonStatus(statuses.error, 'addon-error');
      return;
    }
    let updated = 0;
    let firstError = null;
    for (const status of statuses.filter((entry) => entry.needs_update)) {
      const answer = await request('update_addon', { url: status.url, folder: status.folder }, succeeded);
      if (!hasError(answer)) updated += 1;
      else firstError ??= answer.error;
    }
    if (firstError !== null) showAddonStatus(firstError, 'addon-error');
    else if (updated > 0) showAddonStatus(`Аддоны: обновлено ${updated}`, 'addon-ok');
  }

  // Enabling comes last, so add-ons unpacked just now are switched on too.
  async function updateAddonsThenEnable() {
    const addons = state.manifest?.addons ?? [];
    if (hasGameFolder() && state.settings.auto_update_addons && addons.length > 0) await updateAddons(addons);
    // Its answer is not examined; a refusal must not end the flow that waits here.
    await request('force_enable_addons', {}, anyAnswer);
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
      setFill(0);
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
      run(updateAddonsThenEnable);
    }
  }

  function setFill(percent) {
    el.barFill.style.width = `${fixed(percent, 1)}%`;
    el.bar.setAttribute('aria-valuenow', fixed(Math.min(100, Math.max(0, Number(percent) || 0)), 0));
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
    setFill(100);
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

  // ---- Installation from one archive ----

  const DIGEST_MISMATCH = 'Архив повреждён: контрольная сумма не совпала, файл удалён';

  const isArchiveAnswer = (answer) => isRecord(answer) && answer.success === true;

  // Stored before the first byte, so a launcher closed mid-way can offer to continue.
  function pendingArchiveOf(download) {
    const { url, destDir, size, sha256 } = download;
    return { url, destDir, size, sha256 };
  }

  function archiveArgs(archive, destDir) {
    const args = { url: archive.url, destDir, sha256: archive.sha256, size: archive.size };
    const unpacked = state.manifest?.unpackedSize ?? null;
    if (unpacked !== null) args.unpackedSize = unpacked;
    return args;
  }

  async function archiveInstall() {
    if (state.isDownloading) return;
    const { archive } = state.manifest;
    const folder = await request('select_download_folder', {}, (answer) => answer === null || isText(answer));
    if (hasError(folder)) {
      showMessage(`Ошибка загрузки: ${folder.error}`);
      return;
    }
    if (folder === null || folder === '') return;
    const download = archiveArgs(archive, folder);
    const saved = await request('save_settings', { pendingArchive: pendingArchiveOf(download) }, isSaved);
    if (hasError(saved)) {
      showMessage(`Ошибка загрузки: ${saved.error}`);
      return;
    }
    await archiveTransfer('start_download', download);
  }

  // The offer of an archive download an earlier run left unfinished.
  function offerPendingArchive(pending) {
    state.pendingArchive = pending;
    show(el.resumeArchive, pending !== null);
    if (pending === null) return;
    el.resumeArchive.textContent = `Продолжить загрузку клиента (${sizeLabel(pending.downloaded)} из ${sizeLabel(pending.size)})`;
  }

  el.resumeArchive.addEventListener('click', () => {
    const pending = state.pendingArchive;
    if (!pending || state.isDownloading) return;
    run(() => archiveTransfer('resume_download', archiveArgs(pending, pending.destDir)));
  });

  // Runs start_download or resume_download; the completion event, not the
  // answer, carries the flow on to unpacking.
  async function archiveTransfer(command, download) {
    offerPendingArchive(null);
    state.archiveDownload = download;
    if (!state.isDownloading) startDownloadArea('ЗАГРУЗКА...');
    const answer = await request(command, download, isArchiveAnswer);
    // A completion already took the download over (or ended it).
    if (state.archiveDownload !== download) return;
    if (hasError(answer)) {
      state.archiveDownload = null;
      resetDownloadArea();
      showMessage(`Ошибка загрузки: ${answer.error}`);
      // The back end deleted the broken file: nothing is left to continue.
      if (answer.error === DIGEST_MISMATCH) saveSetting({ pendingArchive: null });
      else run(refreshPendingArchive);
    } else if (answer.paused === true) {
      // Paused: the area stays, and its button continues the same download.
      setPaused(true);
    }
  }

  // How much of a stored archive download is on disk now.
  async function refreshPendingArchive() {
    const settings = await request('get_settings', {}, isRecord);
    if (!hasError(settings) && !state.isDownloading) offerPendingArchive(readPendingArchive(settings.pending_archive));
  }

  async function onArchiveComplete(payload) {
    stopRetryCountdown();
    setFill(100);
    el.barText.textContent = 'Распаковка...';
    el.speed.textContent = '';
    el.eta.textContent = '';
    const download = state.archiveDownload;
    if (!download) return;
    const { destDir } = download;
    const answer = await request('extract_archive', { archivePath: payload.path, destDir }, succeeded);
    state.archiveDownload = null;
    if (hasError(answer)) {
      showMessage(`Ошибка распаковки: ${answer.error}`);
      resetDownloadArea();
      return;
    }
    state.settings.game_path = destDir;
    el.gamePath.value = destDir;
    show(el.verify, true);
    const saved = await request('save_settings', { gamePath: destDir, pendingArchive: null }, isSaved);
    if (hasError(saved)) showMessage(saved.error);
    showMessage('Клиент успешно загружен и распакован!');
    resetDownloadArea();
    await updateAddonsThenEnable();
    // Files changed on the server since the archive was packed arrive at once.
    if (state.clientAvailable) {
      await clientCheck();
      if (state.pendingClientFiles && state.pendingClientFiles.length > 0) await clientUpdate();
    }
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
      if (archive) run(() => archiveTransfer('resume_download', archive));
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

  // The folder choice of the settings dialog and of the install dialog.
  async function chooseGameFolder() {
    const answer = await request('select_game_folder', {}, isFolderAnswer);
    if (hasError(answer)) showMessage(answer.error);
    else if (answer !== null) folderChosen(answer.path);
  }

  function folderChosen(path) {
    state.settings.game_path = path;
    el.gamePath.value = path;
    show(el.verify, true);
    refreshPlayButton();
    if (state.clientAvailable) run(clientCheck);
    run(() => invoke('force_enable_addons', {}));
  }

  el.browse.addEventListener('click', () => run(chooseGameFolder));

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

  el.autoAddons.addEventListener('change', () => {
    state.settings.auto_update_addons = el.autoAddons.checked;
    saveSetting({ autoUpdateAddons: el.autoAddons.checked });
  });

  // The dialog closes so the check's progress on the play button is in view.
  el.fullCheck.addEventListener('click', () => {
    if (state.isDownloading || el.fullCheck.disabled) return;
    if (!hasGameFolder()) {
      showMessage('Сначала укажите папку с игрой');
      return;
    }
    if (!state.clientAvailable) {
      showMessage('Манифест клиента недоступен. Попробуйте позже.');
      return;
    }
    closeDialog(settingsDialog);
    run(() => clientCheck({ fullCheck: true }));
  });

  const isCopied = (answer) => isRecord(answer) && answer.copied === true && isText(answer.report);

  el.copyDiagnostics.addEventListener('click', () => run(async () => {
    el.copyDiagnostics.disabled = true;
    const answer = await request('copy_diagnostics', {}, isCopied);
    el.copyDiagnostics.disabled = false;
    // This outcome replaces the mark of an earlier one at once.
    clearTimeout(state.diagnosticsTimer);
    if (hasError(answer)) {
      el.diagnosticsStatus.textContent = '';
      showMessage(answer.error);
      return;
    }
    el.diagnosticsStatus.textContent = 'Скопировано';
    announce('Скопировано');
    state.diagnosticsTimer = setTimeout(() => { el.diagnosticsStatus.textContent = ''; }, RESET_DELAY_MS);
  }));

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

  // ---- Motion ----

  // The snow and the glows rest while the window is in the background (the
  // game runs, or the player is elsewhere): drawn in software they take a
  // good part of a core that the game could use.
  const markWindowActive = (active) => document.body.classList.toggle('window-inactive', !active);
  window.addEventListener('focus', () => markWindowActive(true));
  window.addEventListener('blur', () => markWindowActive(false));
  markWindowActive(document.hasFocus());

  // ---- Start-up ----

  async function startUp() {
    // Refused or unreadable settings read as defaults: the page still starts.
    const stored = await request('get_settings', {}, isRecord);
    state.settings = readSettings(stored);
    el.gamePath.value = state.settings.game_path;
    el.speedLimit.value = String(state.settings.download_speed_limit);
    el.autoAddons.checked = state.settings.auto_update_addons;
    offerPendingArchive(hasError(stored) ? null : readPendingArchive(stored.pending_archive));

    const version = await request('get_launcher_version', {}, isText);
    if (!hasError(version)) el.launcherVersion.textContent = `v${version}`;

    bridge.listen('update-check-progress', onCheckProgress);
    bridge.listen('client-update-progress', onClientUpdateProgress);
    bridge.listen('client-update-complete', onClientUpdateComplete);
    bridge.listen('download-progress', onArchiveProgress);
    bridge.listen('download-complete', (payload) => run(() => onArchiveComplete(payload)));
    bridge.listen('transfer-retry', onTransferRetry);

    refreshPlayButton();

    // The network calls wait for the page's load: the first view needs none
    // of their answers, and their work would hold its font and picture back.
    await pageLoaded();
    run(loadNews);
    run(requestStatus);
    run(loadManifest);
    setInterval(() => run(requestStatus), STATUS_INTERVAL_MS);
  }

  function pageLoaded() {
    if (document.readyState === 'complete') return Promise.resolve();
    return new Promise((resolve) => window.addEventListener('load', resolve, { once: true }));
  }

  run(startUp);
})();
