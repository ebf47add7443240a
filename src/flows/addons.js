// Add-ons: brought up to date before they are enabled; never in the way of the game.

import * as api from '../api.js';
import * as store from '../store.js';
import { hasError } from '../wire.js';
import { announce, byId } from '../ui/dom.js';

const addonStatus = byId('addon-status');

function showAddonStatus(text, stateClass) {
  addonStatus.textContent = text;
  addonStatus.className = stateClass;
  announce(text);
}

// One add-on at a time, so a slow server is not asked for all of them at
// once; a failure is remembered and the rest still update.
async function updateAddons(addons) {
  const statuses = await api.checkAddons(addons);
  if (hasError(statuses)) {
    showAddonStatus(statuses.error, 'addon-error');
    return;
  }
  let updated = 0;
  let firstError = null;
  for (const status of statuses.filter((entry) => entry.needs_update)) {
    const answer = await api.updateAddon({ url: status.url, folder: status.folder });
    if (!hasError(answer)) updated += 1;
    else firstError ??= answer.error;
  }
  if (firstError !== null) showAddonStatus(firstError, 'addon-error');
  else if (updated > 0) showAddonStatus(`Аддоны: обновлено ${updated}`, 'addon-ok');
}

// Enabling comes last, so add-ons unpacked just now are switched on too.
export async function updateAddonsThenEnable() {
  const addons = store.get('manifest')?.addons ?? [];
  if (store.get('gamePath') !== '' && store.get('autoUpdateAddons') && addons.length > 0) await updateAddons(addons);
  // Its answer is not examined; a refusal must not end the flow that waits here.
  await api.forceEnableAddons();
}
