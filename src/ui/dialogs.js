// Dialogs: while one is open, nothing behind it takes focus or keys. In
// stacking order, a message lies above the other dialogs.

import { byId, show } from './dom.js';

function dialog(layerId) {
  const layer = byId(layerId);
  // A dialog's escape is its close; the message box answers instead.
  return { layer, box: layer.querySelector('.modal-content, #message-box'), returnFocus: null, escape: null };
}

export const settingsDialog = dialog('settings-modal');
export const reportDialog = dialog('report-modal');
export const messageDialog = dialog('message-overlay');
const dialogs = [settingsDialog, reportDialog, messageDialog];

const isOpen = (d) => !d.layer.classList.contains('hidden');
const topDialog = () => dialogs.findLast(isOpen) ?? null;

// Inert controls take no focus, no click and no key, whatever reaches them.
function updateInert() {
  const top = topDialog();
  byId('titlebar').inert = top !== null;
  byId('content').inert = top !== null;
  for (const d of dialogs) d.layer.inert = top !== null && d !== top;
}

export function openDialog(d) {
  if (!isOpen(d)) {
    const active = document.activeElement;
    d.returnFocus = active instanceof HTMLElement && active !== document.body ? active : null;
    show(d.layer, true);
    updateInert();
  }
  // The box itself takes focus, not a button: a stray Enter confirms nothing.
  d.box.focus();
}

export function closeDialog(d) {
  if (!isOpen(d)) return;
  show(d.layer, false);
  updateInert();
  const target = d.returnFocus;
  d.returnFocus = null;
  // Back to the control that had focus; one that is gone, hidden or disabled
  // by now cannot take it, and the dialog still open (or nothing) does.
  target?.focus();
  if (target && document.activeElement === target) return;
  const top = topDialog();
  if (top) top.box.focus();
  else if (document.activeElement instanceof HTMLElement) document.activeElement.blur();
}

const FOCUSABLE = 'button, input, select, textarea, a[href], [tabindex]';

function tabStops(box) {
  return [...box.querySelectorAll(FOCUSABLE)]
    .filter((node) => node.tabIndex >= 0 && !node.disabled && node.getClientRects().length > 0);
}

export function init() {
  // Esc closes the top dialog; a message closes as its "Нет" or "Отмена" would.
  document.addEventListener('keydown', (event) => {
    const top = topDialog();
    if (event.key !== 'Escape' || !top) return;
    event.preventDefault();
    if (top.escape) top.escape();
    else closeDialog(top);
  });

  // Tab and Shift+Tab go round inside the top dialog; past its ends the
  // browser would leave the page instead.
  document.addEventListener('keydown', (event) => {
    const top = topDialog();
    if (event.key !== 'Tab' || !top) return;
    const stops = tabStops(top.box);
    const active = document.activeElement;
    const at = stops.indexOf(active);
    let next = null;
    if (stops.length === 0) next = top.box;
    else if (event.shiftKey && at <= 0) next = stops[stops.length - 1];
    else if (!event.shiftKey && (at === stops.length - 1 || !top.box.contains(active))) next = stops[0];
    if (next) {
      event.preventDefault();
      next.focus();
    }
  });
}
