// The message box: one message on screen, the rest wait in order.

import { byId, show } from './dom.js';
import { messageDialog, openDialog, closeDialog } from './dialogs.js';

const text = byId('message-text');
const checkbox = byId('message-checkbox');
const remember = byId('msg-cb-remember');
const buttons = {
  ok: byId('msg-btn-ok'),
  yes: byId('msg-btn-yes'),
  cancel: byId('msg-btn-cancel'),
  download: byId('msg-btn-download'),
  archive: byId('msg-btn-archive'),
  folder: byId('msg-btn-folder'),
  update: byId('msg-btn-update'),
};

const queue = [];
let current = null;

// options: { yesNo, remember, cancel, download, archive, folder, update }. Resolves
// with { answer: 'yes' | 'no' | 'download' | 'archive' | 'folder' | 'update', remember }.
export function showMessage(message, options = {}) {
  return new Promise((resolve) => {
    queue.push({ text: String(message), options, resolve });
    if (!current) showNext();
  });
}

export async function ask(question, extra = {}) {
  const { answer, remember: remembered } = await showMessage(question, { yesNo: true, ...extra });
  return { yes: answer === 'yes', remember: remembered };
}

function showNext() {
  current = queue.shift() || null;
  if (!current) {
    closeDialog(messageDialog);
    return;
  }
  const { options } = current;
  text.textContent = current.text;
  show(checkbox, Boolean(options.remember));
  remember.checked = false;
  const yesNo = Boolean(options.yesNo);
  const plain = !yesNo && !options.cancel && !options.update;
  show(buttons.ok, plain);
  show(buttons.yes, yesNo);
  show(buttons.cancel, yesNo || Boolean(options.cancel));
  buttons.cancel.textContent = yesNo ? 'Нет' : 'Отмена';
  show(buttons.download, !yesNo && Boolean(options.cancel) && Boolean(options.download));
  show(buttons.archive, !yesNo && Boolean(options.cancel) && Boolean(options.archive));
  show(buttons.folder, !yesNo && Boolean(options.cancel) && Boolean(options.folder));
  show(buttons.update, !yesNo && !options.cancel && Boolean(options.update));
  openDialog(messageDialog);
}

function answer(choice) {
  const message = current;
  if (!message) return;
  message.resolve({ answer: choice, remember: remember.checked });
  showNext();
}

// The update button reads "Загрузка..." and rests while the update is fetched.
export function setUpdateBusy(busy) {
  buttons.update.textContent = busy ? 'Загрузка...' : 'Обновить';
  buttons.update.disabled = busy;
}

export function init() {
  messageDialog.escape = () => answer('no');
  buttons.ok.addEventListener('click', () => answer('yes'));
  buttons.yes.addEventListener('click', () => answer('yes'));
  buttons.cancel.addEventListener('click', () => answer('no'));
  for (const choice of ['download', 'archive', 'folder', 'update']) {
    buttons[choice].addEventListener('click', () => answer(choice));
  }
}
