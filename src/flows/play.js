// What the play button does: install without a game folder, offer the
// update a check found, or start the game.

import * as api from '../api.js';
import * as store from '../store.js';
import { hasError } from '../wire.js';
import { onPlay } from '../ui/play_button.js';
import { showMessage } from '../ui/message_box.js';
import { archiveInstall } from './archive_install.js';
import { askClientUpdate, fullClientDownload } from './client_download.js';
import { chooseGameFolder } from './game_folder.js';
import { run } from './run.js';

const LAUNCH_COOLDOWN_MS = 3000;

async function installDialog() {
  const archive = store.get('manifest')?.archive ?? null;
  const clientAvailable = store.get('clientAvailable');
  const text = clientAvailable || archive !== null
    ? 'Папка с игрой не указана.\nУкажите папку с Emberfall.exe или скачайте клиент.'
    : 'Папка с игрой не указана.\nУкажите папку с Emberfall.exe.\nКлиент пока недоступен для скачивания.';
  const { answer } = await showMessage(text, {
    cancel: true, download: clientAvailable, archive: archive !== null, folder: true,
  });
  if (answer === 'download') await fullClientDownload();
  else if (answer === 'archive') await archiveInstall();
  else if (answer === 'folder') await chooseGameFolder();
}

async function launchGame() {
  store.set({ playPassing: '...' });
  const answer = await api.launchGame();
  if (hasError(answer)) showMessage(answer.error);
  setTimeout(() => {
    if (!store.get('isDownloading')) store.set({ playPassing: null });
  }, LAUNCH_COOLDOWN_MS);
}

export function init() {
  onPlay(() => {
    if (store.get('isDownloading')) return;
    const pending = store.get('pendingClientFiles');
    if (store.get('gamePath') === '') run(installDialog);
    else if (pending && pending.length > 0) run(askClientUpdate);
    else run(launchGame);
  });
}
