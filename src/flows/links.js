// Links to the site open in the player's browser, after a question the
// player may choose never to see again.

import * as api from '../api.js';
import * as store from '../store.js';
import { hasError } from '../wire.js';
import { byId } from '../ui/dom.js';
import { ask, showMessage } from '../ui/message_box.js';
import { run } from './run.js';
import { saveSetting } from './settings.js';

export async function openWithConfirmation(url) {
  if (store.get('skipBrowserConfirm') !== true) {
    const { yes, remember } = await ask('Ссылка откроется в браузере.\nПродолжить?', { remember: true });
    if (!yes) return;
    if (remember) {
      store.set({ skipBrowserConfirm: true });
      // Sent before the opening; the link opens whether or not it is stored.
      saveSetting({ skipBrowserConfirm: true });
    }
  }
  const answer = await api.openExternal(url);
  if (hasError(answer)) showMessage(answer.error);
}

export function init() {
  byId('btn-account').addEventListener('click', () => run(() => openWithConfirmation(`${api.SITE_ORIGIN}/account`)));
}
