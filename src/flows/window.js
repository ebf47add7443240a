// The frameless window's own controls, and the motion that rests while the
// window is in the background.

import * as api from '../api.js';
import { byId } from '../ui/dom.js';
import { run } from './run.js';

export function init() {
  byId('titlebar').addEventListener('mousedown', (event) => {
    if (event.button !== 0 || event.target.closest('.titlebar-btn')) return;
    run(api.startDragging);
  });
  byId('btn-minimize').addEventListener('click', () => run(api.minimizeWindow));
  byId('btn-close').addEventListener('click', () => run(api.closeWindow));

  // The snow and the glows rest while the window is in the background (the
  // game runs, or the player is elsewhere): drawn in software they take a
  // good part of a core that the game could use.
  const markWindowActive = (active) => document.body.classList.toggle('window-inactive', !active);
  window.addEventListener('focus', () => markWindowActive(true));
  window.addEventListener('blur', () => markWindowActive(false));
  markWindowActive(document.hasFocus());
}
