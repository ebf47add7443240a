// The client check: the status line and the play button while it runs, the
// report after it, and the list of files behind "Подробнее".

import * as api from '../api.js';
import * as store from '../store.js';
import { hasError, sizeIsUpperBound } from '../wire.js';
import { fixed, sizeLabel, sizeUpToLabel } from '../format.js';
import { announce, byId, show } from '../ui/dom.js';
import { closeDialog, openDialog, reportDialog } from '../ui/dialogs.js';
import { showMessage } from '../ui/message_box.js';
import { setClientText } from './client_status.js';
import { run } from './run.js';

const verify = byId('btn-verify');
const fullCheckButton = byId('btn-full-check');
const report = byId('check-report');
const reportText = byId('check-report-text');
const details = byId('btn-check-details');
const reportList = byId('report-list');

// The files the last check found missing or changed.
let reportFiles = [];

export async function clientCheck({ fullCheck = false } = {}) {
  setClientText('Проверка...');
  store.set({ playPassing: 'ПРОВЕРКА 0%' });
  verify.disabled = true;
  fullCheckButton.disabled = true;
  showCheckReport(null);
  const { files, baseUrl } = store.get('manifest');
  const answer = await api.checkClientUpdates({ files, baseUrl, fullCheck });
  verify.disabled = false;
  fullCheckButton.disabled = false;
  showCheckReport(answer);
  let pendingClientFiles = store.get('pendingClientFiles');
  let pendingSizeIsUpperBound = store.get('pendingSizeIsUpperBound');
  if (hasError(answer)) {
    setClientText(answer.error, 'addon-error');
  } else if (answer.needs_update === true) {
    pendingClientFiles = answer.files;
    pendingSizeIsUpperBound = sizeIsUpperBound(answer);
    const size = sizeUpToLabel(answer.total_size, pendingSizeIsUpperBound);
    setClientText(`Обновление: ${answer.total_files} файл(ов), ${size}`, 'addon-update');
  } else {
    pendingClientFiles = null;
    setClientText('Актуален', 'addon-ok');
  }
  // A download holds the play button until it ends.
  store.set({
    pendingClientFiles, pendingSizeIsUpperBound, ...(store.get('isDownloading') ? {} : { playPassing: null }),
  });
}

// The line under the client status after a check, and the list behind "Подробнее".
function showCheckReport(answer) {
  if (answer === null || hasError(answer)) {
    reportFiles = [];
    show(report, false);
    return;
  }
  const checked = store.get('manifest').files.length;
  const files = answer.needs_update === true ? answer.files : [];
  reportFiles = files;
  const text = files.length === 0
    ? `Проверено ${checked} файлов: всё в порядке`
    : `Нужно обновить ${files.length} из ${checked} (${sizeUpToLabel(answer.total_size, sizeIsUpperBound(answer))})`;
  reportText.textContent = text;
  show(details, files.length > 0);
  show(report, true);
  announce(text);
}

function openReportList() {
  reportList.replaceChildren(...reportFiles.map((file) => {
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
  reportList.scrollTop = 0;
  openDialog(reportDialog);
}

function onCheckProgress(payload) {
  const percent = payload.total > 0 ? (payload.checked * 100) / payload.total : 0;
  store.set({ playPassing: `ПРОВЕРКА ${fixed(percent, 0)}%` });
  setClientText(`Проверка... ${payload.checked}/${payload.total}`);
}

// Verify and the full check need a folder and the manifest's files.
export function checkAllowed() {
  if (!store.get('clientAvailable')) {
    showMessage('Манифест клиента недоступен. Попробуйте позже.');
    return false;
  }
  return true;
}

export function init() {
  api.onCheckProgress(onCheckProgress);
  store.subscribe('verifyShown', () => show(verify, store.get('verifyShown')));
  verify.addEventListener('click', () => {
    if (store.get('isDownloading') || verify.disabled || store.get('gamePath') === '') return;
    if (checkAllowed()) run(clientCheck);
  });
  details.addEventListener('click', openReportList);
  byId('btn-close-report').addEventListener('click', () => closeDialog(reportDialog));
}
