// The client as files: the whole of it into a new folder, or the files a
// check found, with the download area showing the progress.

import * as api from '../api.js';
import * as store from '../store.js';
import { bytesReused, hasError } from '../wire.js';
import { sizeLabel, sizeUpToLabel } from '../format.js';
import { ask, showMessage } from '../ui/message_box.js';
import {
  resetDownloadArea, showClientComplete, showClientProgress, showRetry, startDownloadArea,
} from '../ui/download_area.js';
import { updateAddonsThenEnable } from './addons.js';
import { clientCheck } from './check.js';
import { setClientText } from './client_status.js';
import { chooseDownloadFolder } from './game_folder.js';
import { run } from './run.js';

// What the running client download took from older copies, as its
// completion event tells; null when nothing.
let reused = null;

// The report's line on it, after the file count.
const reusedLine = () => (reused === null ? '' : `\nВзято из прежних файлов: ${sizeLabel(reused)}`);

// Both downloads end here: a failure is shown, a failure or a pause checks
// the folder again; the answer comes back only when every file arrived.
async function downloadFiles(files, playText, failure) {
  startDownloadArea(playText);
  reused = null;
  const answer = await api.downloadClientFiles(files);
  if (hasError(answer) || answer.paused === true) {
    if (hasError(answer)) showMessage(`${failure}: ${answer.error}`);
    resetDownloadArea();
    await clientCheck();
    return null;
  }
  store.set({ pendingClientFiles: null });
  setClientText('Актуален', 'addon-ok');
  return answer;
}

export async function clientUpdate() {
  const files = store.get('pendingClientFiles');
  // A question answered while a download already runs starts no second one.
  if (store.get('isDownloading') || !files || files.length === 0) return;
  const answer = await downloadFiles(files, 'ОБНОВЛЕНИЕ...', 'Ошибка обновления');
  if (answer === null) return;
  // Its answer is not examined; even a refused deletion ends the download.
  await api.deleteGameFolder('Cache');
  showMessage(`Клиент обновлён! Файлов: ${answer.files_done}${reusedLine()}\n\nПапка Cache была автоматически очищена.`);
  resetDownloadArea();
}

export async function askClientUpdate() {
  const files = store.get('pendingClientFiles');
  const total = files.reduce((sum, file) => sum + Number(file.size || 0), 0);
  const size = sizeUpToLabel(total, store.get('pendingSizeIsUpperBound'));
  const { yes } = await ask(`Доступно обновление клиента: ${files.length} файл(ов), ${size}.\nОбновить перед запуском?`);
  if (yes) await clientUpdate();
}

export async function fullClientDownload() {
  if (store.get('isDownloading')) return;
  if (!store.get('clientAvailable')) {
    showMessage('Клиент пока недоступен для загрузки. Попробуйте позже.');
    return;
  }
  // The download writes into the stored folder: without it saved, none starts.
  const folder = await chooseDownloadFolder((chosen) => ({ gamePath: chosen }));
  if (folder === null) return;
  store.set({ gamePath: folder });
  const { baseUrl, files } = store.get('manifest');
  const answer = await downloadFiles(files.map((file) => ({ ...file, url: `${baseUrl}${file.path}` })),
    'ЗАГРУЗКА...', 'Ошибка загрузки');
  if (answer === null) return;
  showMessage(`Клиент успешно загружен! Файлов: ${answer.files_done}${reusedLine()}`);
  resetDownloadArea();
  run(updateAddonsThenEnable);
}

export function init() {
  api.onClientUpdateProgress(showClientProgress);
  api.onClientUpdateComplete((payload) => {
    reused = bytesReused(payload);
    showClientComplete();
  });
  api.onTransferRetry(showRetry);
}
