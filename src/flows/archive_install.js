// Installation from one archive: fetched (and continued after a pause or a
// restart), unpacked into the chosen folder, then brought up to date.

import * as api from '../api.js';
import * as store from '../store.js';
import { hasError, readPendingArchive } from '../wire.js';
import { sizeLabel } from '../format.js';
import { byId, show } from '../ui/dom.js';
import { showMessage } from '../ui/message_box.js';
import {
  onPauseToggle, resetDownloadArea, showArchiveProgress, showUnpacking, startDownloadArea,
} from '../ui/download_area.js';
import { updateAddonsThenEnable } from './addons.js';
import { clientCheck } from './check.js';
import { clientUpdate } from './client_download.js';
import { chooseDownloadFolder } from './game_folder.js';
import { run } from './run.js';
import { saveSetting } from './settings.js';

const DIGEST_MISMATCH = 'Архив повреждён: контрольная сумма не совпала, файл удалён';

const resumeButton = byId('btn-resume-archive');

// The running archive download's arguments; its handlers stay idle without one.
let archiveDownload = null;
// An archive download left unfinished by an earlier run, as get_settings told it.
let pendingArchive = null;

function archiveArgs(archive, destDir) {
  return {
    url: archive.url, destDir, sha256: archive.sha256, size: archive.size,
    unpackedSize: store.get('manifest')?.unpackedSize ?? null,
  };
}

export async function archiveInstall() {
  if (store.get('isDownloading')) return;
  const { archive } = store.get('manifest');
  let download = null;
  // Stored before the first byte, so a launcher closed mid-way can offer to continue.
  const folder = await chooseDownloadFolder((chosen) => {
    download = archiveArgs(archive, chosen);
    return { pendingArchive: download };
  });
  if (folder === null) return;
  await archiveTransfer(api.startDownload, download);
}

// The offer of an archive download an earlier run left unfinished.
export function offerPendingArchive(pending) {
  pendingArchive = pending;
  show(resumeButton, pending !== null);
  if (pending === null) return;
  resumeButton.textContent = `Продолжить загрузку клиента (${sizeLabel(pending.downloaded)} из ${sizeLabel(pending.size)})`;
}

// Starts or resumes; the completion event, not the answer, carries the flow
// on to unpacking.
async function archiveTransfer(transfer, download) {
  offerPendingArchive(null);
  archiveDownload = download;
  if (!store.get('isDownloading')) startDownloadArea('ЗАГРУЗКА...');
  const answer = await transfer(download);
  // A completion already took the download over (or ended it).
  if (archiveDownload !== download) return;
  if (hasError(answer)) {
    archiveDownload = null;
    resetDownloadArea();
    showMessage(`Ошибка загрузки: ${answer.error}`);
    // The back end deleted the broken file: nothing is left to continue.
    if (answer.error === DIGEST_MISMATCH) saveSetting({ pendingArchive: null });
    else run(refreshPendingArchive);
  } else if (answer.paused === true) {
    // Paused: the area stays, and its button continues the same download.
    store.set({ isPaused: true });
  }
}

// How much of a stored archive download is on disk now.
async function refreshPendingArchive() {
  const settings = await api.getSettings();
  if (!hasError(settings) && !store.get('isDownloading')) offerPendingArchive(readPendingArchive(settings.pending_archive));
}

async function onArchiveComplete(payload) {
  showUnpacking();
  const download = archiveDownload;
  if (!download) return;
  const { destDir } = download;
  const answer = await api.extractArchive({ archivePath: payload.path, destDir });
  archiveDownload = null;
  if (hasError(answer)) {
    showMessage(`Ошибка распаковки: ${answer.error}`);
    resetDownloadArea();
    return;
  }
  store.set({ gamePath: destDir, verifyShown: true });
  const saved = await api.saveSettings({ gamePath: destDir, pendingArchive: null });
  if (hasError(saved)) showMessage(saved.error);
  showMessage('Клиент успешно загружен и распакован!');
  resetDownloadArea();
  await updateAddonsThenEnable();
  // Files changed on the server since the archive was packed arrive at once.
  if (store.get('clientAvailable')) {
    await clientCheck();
    const pending = store.get('pendingClientFiles');
    if (pending && pending.length > 0) await clientUpdate();
  }
}

async function pauseDownload() {
  store.set({ isPaused: true });
  const answer = await api.pauseDownload();
  if (!hasError(answer)) return;
  showMessage(answer.error);
  // No pause was asked for: the download runs on and the button offers it again.
  if (store.get('isPaused')) store.set({ isPaused: false });
}

// The stored download keeps no signed link's token: the manifest's link to
// the same archive (by its digest and size) is the one to continue from.
function archiveToResume(pending) {
  const current = store.get('manifest')?.archive ?? null;
  const same = current !== null && current.sha256 === pending.sha256 && current.size === pending.size;
  return same ? { ...pending, url: current.url } : pending;
}

export function init() {
  api.onArchiveProgress(showArchiveProgress);
  api.onArchiveComplete((payload) => run(() => onArchiveComplete(payload)));
  resumeButton.addEventListener('click', () => {
    const pending = pendingArchive;
    if (!pending || store.get('isDownloading')) return;
    run(() => archiveTransfer(api.resumeDownload, archiveArgs(archiveToResume(pending), pending.destDir)));
  });
  // The one pause button: a file download only pauses (a check follows its
  // answer); an archive download continues from the same button.
  onPauseToggle(() => {
    if (!store.get('isPaused')) {
      run(pauseDownload);
    } else {
      store.set({ isPaused: false });
      const archive = archiveDownload;
      if (archive) run(() => archiveTransfer(api.resumeDownload, archive));
    }
  });
}
