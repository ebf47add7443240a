// The settings dialog: the stored settings, the full check, the diagnostics
// copy, the folder clean-ups and the launcher's version.

import * as api from '../api.js';
import * as store from '../store.js';
import { hasError, readSettings } from '../wire.js';
import { announce, byId } from '../ui/dom.js';
import { closeDialog, openDialog, settingsDialog } from '../ui/dialogs.js';
import { showMessage } from '../ui/message_box.js';
import { checkAllowed, clientCheck } from './check.js';
import { deleteGameFolder } from './game_folder.js';
import { run } from './run.js';

const RESET_DELAY_MS = 2000;

const speedLimit = byId('select-speed-limit');
const autoAddons = byId('input-auto-addons');
const fullCheck = byId('btn-full-check');
const copyButton = byId('btn-copy-diagnostics');
const diagnosticsStatus = byId('diagnostics-status');

let diagnosticsTimer = null;

// Sent at once but not waited for by the flow that saves; a failed save is still shown.
export function saveSetting(patch) {
  api.saveSettings(patch).then((answer) => {
    if (hasError(answer)) showMessage(answer.error);
  });
}

// Refused or unreadable settings read as defaults: the page still starts.
// Answers the unfinished archive download they name, if any.
export async function loadSettings() {
  const stored = await api.getSettings();
  const settings = readSettings(hasError(stored) ? {} : stored);
  store.set({
    gamePath: settings.gamePath, speedLimit: settings.speedLimit,
    skipBrowserConfirm: settings.skipBrowserConfirm, autoUpdateAddons: settings.autoUpdateAddons,
  });
  speedLimit.value = String(settings.speedLimit);
  autoAddons.checked = settings.autoUpdateAddons;
  return settings.pendingArchive;
}

export async function showLauncherVersion() {
  const version = await api.getLauncherVersion();
  if (!hasError(version)) byId('launcher-version').textContent = `v${version}`;
}

async function copyDiagnostics() {
  copyButton.disabled = true;
  const answer = await api.copyDiagnostics();
  copyButton.disabled = false;
  // This outcome replaces the mark of an earlier one at once.
  clearTimeout(diagnosticsTimer);
  if (hasError(answer)) {
    diagnosticsStatus.textContent = '';
    showMessage(answer.error);
    return;
  }
  diagnosticsStatus.textContent = 'Скопировано';
  announce('Скопировано');
  diagnosticsTimer = setTimeout(() => { diagnosticsStatus.textContent = ''; }, RESET_DELAY_MS);
}

export function init() {
  const layer = settingsDialog.layer;
  byId('btn-settings').addEventListener('click', () => openDialog(settingsDialog));
  byId('btn-close-settings').addEventListener('click', () => closeDialog(settingsDialog));

  // The dark layer closes the dialog only when pressed and released on it: a
  // drag from the box out to the layer, or back, is no click on the layer.
  let layerPress = null;
  let layerRelease = null;
  layer.addEventListener('pointerdown', (event) => { layerPress = event.target; });
  layer.addEventListener('pointerup', (event) => { layerRelease = event.target; });
  layer.addEventListener('click', (event) => {
    const onLayer = [event.target, layerPress, layerRelease].every((target) => target === layer);
    layerPress = null;
    layerRelease = null;
    if (onLayer) closeDialog(settingsDialog);
  });

  speedLimit.addEventListener('change', () => {
    const limit = parseInt(speedLimit.value, 10);
    store.set({ speedLimit: limit });
    saveSetting({ downloadSpeedLimit: limit });
  });

  autoAddons.addEventListener('change', () => {
    store.set({ autoUpdateAddons: autoAddons.checked });
    saveSetting({ autoUpdateAddons: autoAddons.checked });
  });

  // The dialog closes so the check's progress on the play button is in view.
  fullCheck.addEventListener('click', () => {
    if (store.get('isDownloading') || fullCheck.disabled) return;
    if (store.get('gamePath') === '') {
      showMessage('Сначала укажите папку с игрой');
      return;
    }
    if (!checkAllowed()) return;
    closeDialog(settingsDialog);
    run(() => clientCheck({ fullCheck: true }));
  });

  copyButton.addEventListener('click', () => run(copyDiagnostics));

  byId('btn-delete-cache').addEventListener('click', () => run(() => deleteGameFolder(
    'Cache', 'Удалить папку Cache? Она будет пересоздана при запуске игры.')));
  byId('btn-delete-wtf').addEventListener('click', () => run(() => deleteGameFolder(
    'WTF', 'Удалить папку WTF? Это сбросит все настройки аддонов и игры!')));
}
