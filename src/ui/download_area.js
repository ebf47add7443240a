// The download area: the bar, its text, speed and time left, and the pause
// button; shown while a download runs and for a moment after it ends.

import { byId, show } from './dom.js';
import * as store from '../store.js';
import { baseName, fixed, percentLabel, sizeLabel, speedLabel, timeLeftText } from '../format.js';

const RESET_DELAY_MS = 2000;

const section = byId('download-section');
const bar = byId('download-bar-wrap');
const fill = byId('download-bar-fill');
const barText = byId('download-bar-text');
const speed = byId('download-speed');
const eta = byId('download-eta');
const pause = byId('btn-pause-download');

let resetTimer = null;
let retryTimer = null;

function setFill(percent) {
  fill.style.width = `${fixed(percent, 1)}%`;
  bar.setAttribute('aria-valuenow', fixed(Math.min(100, Math.max(0, Number(percent) || 0)), 0));
}

function stopRetryCountdown() {
  clearInterval(retryTimer);
  retryTimer = null;
}

// playText: what the play button says while the download holds it.
export function startDownloadArea(playText) {
  clearTimeout(resetTimer);
  resetTimer = null;
  store.set({ isDownloading: true, isPaused: false, playPassing: playText });
  show(section, true);
}

export function resetDownloadArea() {
  stopRetryCountdown();
  store.set({ isDownloading: false, isPaused: false, playPassing: null });
  clearTimeout(resetTimer);
  resetTimer = setTimeout(() => {
    resetTimer = null;
    show(section, false);
    setFill(0);
    barText.textContent = '0%';
    speed.textContent = '';
    eta.textContent = '';
  }, RESET_DELAY_MS);
}

export function showClientProgress(p) {
  stopRetryCountdown();
  setFill(p.percent);
  barText.textContent = `${percentLabel(p.percent)} — ${sizeLabel(p.downloaded_bytes)} / ${sizeLabel(p.total_bytes)}`;
  speed.textContent = speedLabel(p.speed);
  const file = `[${p.file_index}/${p.total_files}] ${baseName(p.current_file)}`;
  // null until the back end has an estimate.
  const estimated = typeof p.eta_seconds === 'number' && Number.isFinite(p.eta_seconds) && p.eta_seconds >= 0;
  eta.textContent = estimated ? `${file} — ${timeLeftText(p.eta_seconds)}` : file;
}

export function showClientComplete() {
  stopRetryCountdown();
  setFill(100);
  barText.textContent = 'Готово!';
}

export function showArchiveProgress(p) {
  stopRetryCountdown();
  setFill(p.percent);
  const totalLabel = p.total === 0 ? '? MB' : sizeLabel(p.total);
  barText.textContent = `${percentLabel(p.percent)} — ${sizeLabel(p.downloaded)} / ${totalLabel}`;
  speed.textContent = speedLabel(p.speed);
  if (p.remaining > 0) eta.textContent = timeLeftText(p.remaining);
}

export function showUnpacking() {
  stopRetryCountdown();
  setFill(100);
  barText.textContent = 'Распаковка...';
  speed.textContent = '';
  eta.textContent = '';
}

// The running download lost its connection and waits to try again; its
// next progress event, once bytes flow, replaces the text.
export function showRetry(p) {
  stopRetryCountdown();
  let left = Math.max(0, Math.ceil(Number(p.wait_seconds)) || 0);
  const showLeft = () => { barText.textContent = `Связь прервана, повтор через ${left} с…`; };
  showLeft();
  speed.textContent = '';
  if (left === 0) return;
  retryTimer = setInterval(() => {
    left -= 1;
    showLeft();
    if (left === 0) stopRetryCountdown();
  }, 1000);
}

export function onPauseToggle(handler) {
  pause.addEventListener('click', handler);
}

export function init() {
  store.subscribe('isPaused', () => { pause.textContent = store.get('isPaused') ? 'Продолжить' : 'Пауза'; });
}
