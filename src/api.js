// The page's one way to the back end: the only user of window.launcher, and
// the only place that knows command names, event names and argument keys.
// Every call goes through request(): a refused call and an answer the page
// cannot read both come back as an error answer, so every flow ends the way
// a failed command ends it: shown, and with its controls given back.

import {
  anyAnswer, hasError, isAddonStatusList, isCheckAnswer, isCopied, isDownloadAnswer, isDownloadFolderAnswer,
  isGameFolderAnswer, isNull, isPausedAnswer, isRecord, isSaved, isText, succeeded,
} from './wire.js';

const bridge = window.launcher;

// The shell gives the site origin the launcher was built for; the constant
// serves a bridge without one.
export const SITE_ORIGIN = typeof bridge?.siteOrigin === 'string' && bridge.siteOrigin !== ''
  ? bridge.siteOrigin : 'https://emberfall.ru';

// The bridge rejects with an Error; its text is what the player is shown.
const refusalText = (reason) => (reason instanceof Error ? reason.message : String(reason));

// A refusal is marked, for the few flows that end silently on one.
async function request(command, args, readable) {
  let answer;
  try {
    answer = await bridge.invoke(command, args);
  } catch (reason) {
    return { error: refusalText(reason), refused: true };
  }
  if (hasError(answer) ? isText(answer.error) : readable(answer)) return answer;
  return { error: `Внутренняя ошибка: неожиданный ответ команды ${command}` };
}

// ---- Settings and the launcher itself ----

export const getSettings = () => request('get_settings', {}, isRecord);
export const getLauncherVersion = () => request('get_launcher_version', {}, isText);

// patch: any of gamePath, downloadSpeedLimit, autoUpdateAddons, skipBrowserConfirm
// and pendingArchive ({url, destDir, size, sha256} or null).
export function saveSettings(patch) {
  const args = {};
  for (const key of ['gamePath', 'downloadSpeedLimit', 'autoUpdateAddons', 'skipBrowserConfirm']) {
    if (key in patch) args[key] = patch[key];
  }
  if ('pendingArchive' in patch) {
    const pending = patch.pendingArchive;
    args.pendingArchive = pending === null ? null
      : { url: pending.url, destDir: pending.destDir, size: pending.size, sha256: pending.sha256 };
  }
  return request('save_settings', args, isSaved);
}

export const copyDiagnostics = () => request('copy_diagnostics', {}, isCopied);

// Success ends the launcher: any answer at all is a failed update.
export function downloadLauncherUpdate({ url, signature }) {
  const args = signature === null ? { url } : { url, signature };
  return request('download_launcher_update', args, () => false);
}

// ---- The site ----

export const getNews = () => request('get_news', {}, anyAnswer);
export const getServerStatus = () => request('get_server_status', {}, anyAnswer);
export const getManifest = () => request('get_manifest', {}, anyAnswer);
export const openExternal = (url) => request('open_external', { url }, isNull);

// ---- The game folder ----

export const selectGameFolder = () => request('select_game_folder', {}, isGameFolderAnswer);
export const selectDownloadFolder = () => request('select_download_folder', {}, isDownloadFolderAnswer);
export const deleteGameFolder = (folderName) => request('delete_game_folder', { folderName }, succeeded);
export const launchGame = () => request('launch_game', {}, succeeded);

// ---- The client ----

// fullCheck hashes every file again instead of trusting the hash cache.
export function checkClientUpdates({ files, baseUrl, fullCheck = false }) {
  const args = { files, baseUrl };
  if (fullCheck) args.fullCheck = true;
  return request('check_client_updates', args, isCheckAnswer);
}

export const downloadClientFiles = (files) => request('download_client_files', { files }, isDownloadAnswer);
export const pauseDownload = () => request('pause_download', {}, isPausedAnswer);

// download: {url, destDir, sha256, size, unpackedSize (or null)}; the
// completion event, not the answer, tells that the archive is whole.
function archiveTransfer(command, { url, destDir, sha256, size, unpackedSize }) {
  const args = { url, destDir, sha256, size };
  if (unpackedSize !== null) args.unpackedSize = unpackedSize;
  return request(command, args, succeeded);
}

export const startDownload = (download) => archiveTransfer('start_download', download);
export const resumeDownload = (download) => archiveTransfer('resume_download', download);
export const extractArchive = ({ archivePath, destDir }) => request('extract_archive', { archivePath, destDir }, succeeded);

// ---- Add-ons ----

export const checkAddons = (addons) => request('check_addons', { addons }, isAddonStatusList);
export const updateAddon = ({ url, folder }) => request('update_addon', { url, folder }, succeeded);
export const forceEnableAddons = () => request('force_enable_addons', {}, anyAnswer);

// ---- Events ----

export const onCheckProgress = (handler) => bridge.listen('update-check-progress', handler);
export const onClientUpdateProgress = (handler) => bridge.listen('client-update-progress', handler);
export const onClientUpdateComplete = (handler) => bridge.listen('client-update-complete', handler);
export const onArchiveProgress = (handler) => bridge.listen('download-progress', handler);
export const onArchiveComplete = (handler) => bridge.listen('download-complete', handler);
export const onTransferRetry = (handler) => bridge.listen('transfer-retry', handler);

// ---- The window ----

export const startDragging = () => bridge.window.startDragging();
export const minimizeWindow = () => bridge.window.minimize();
export const closeWindow = () => bridge.window.close();
