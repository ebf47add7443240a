// The client's status line under the realm's.

import { byId } from '../ui/dom.js';

const clientText = byId('client-text');

export function setClientText(text, stateClass) {
  clientText.textContent = text;
  clientText.className = stateClass || '';
}
