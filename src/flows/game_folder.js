// The game folder: chosen in the settings dialog or the install dialog, and
// the folder a download goes into.

import * as api from '../api.js';
import * as store from '../store.js';
import { hasError } from '../wire.js';
import { byId } from '../ui/dom.js';
import { ask, showMessage } from '../ui/message_box.js';
import { clientCheck } from './check.js';
import { run } from './run.js';

export async function chooseGameFolder() {
  const answer = await api.selectGameFolder();
  if (hasError(answer)) showMessage(answer.error);
  else if (answer !== null) folderChosen(answer.path);
}

function folderChosen(path) {
  store.set({ gamePath: path, verifyShown: true });
  if (store.get('clientAvailable')) run(clientCheck);
  run(api.forceEnableAddons);
}

// The prelude of both downloads: the folder it goes into, stored with what
// settingsFor(folder) gives before the first byte. null when none was chosen
// or it could not be stored (that failure is shown).
export async function chooseDownloadFolder(settingsFor) {
  const folder = await api.selectDownloadFolder();
  if (hasError(folder)) {
    showMessage(`Ошибка загрузки: ${folder.error}`);
    return null;
  }
  if (folder === null || folder === '') return null;
  const saved = await api.saveSettings(settingsFor(folder));
  if (hasError(saved)) {
    showMessage(`Ошибка загрузки: ${saved.error}`);
    return null;
  }
  return folder;
}

// Deletes a folder of the game's after the player agrees.
export async function deleteGameFolder(folderName, question) {
  if (store.get('gamePath') === '') {
    showMessage('Сначала укажите папку с игрой');
    return;
  }
  const { yes } = await ask(question);
  if (!yes) return;
  const answer = await api.deleteGameFolder(folderName);
  showMessage(hasError(answer) ? `Ошибка: ${answer.error}` : `Папка ${folderName} удалена`);
}

export function init() {
  const field = byId('input-game-path');
  store.subscribe('gamePath', () => { field.value = store.get('gamePath'); });
  byId('btn-browse').addEventListener('click', () => run(chooseGameFolder));
}
