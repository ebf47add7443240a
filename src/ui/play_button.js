// The play button renders from the store: its next step (install, update,
// play) from the game folder and the files a check found, or what a check,
// a launch or a download holding it says.

import { byId } from './dom.js';
import * as store from '../store.js';

const play = byId('btn-play');

export function render() {
  const passing = store.get('playPassing');
  if (passing !== null) {
    play.disabled = true;
    play.textContent = passing;
    return;
  }
  play.disabled = false;
  const pending = store.get('pendingClientFiles');
  if (store.get('gamePath') === '') {
    play.textContent = 'УСТАНОВИТЬ';
    play.className = 'btn-install';
  } else if (pending && pending.length > 0) {
    play.textContent = 'ОБНОВИТЬ';
    play.className = 'btn-install';
  } else {
    play.textContent = 'ИГРАТЬ';
    play.className = 'btn-play';
  }
}

export function onPlay(handler) {
  play.addEventListener('click', handler);
}

export function init() {
  for (const key of ['playPassing', 'gamePath', 'pendingClientFiles']) store.subscribe(key, render);
}
