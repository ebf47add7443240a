// The manifest: read once the page has loaded; it offers a newer launcher,
// sets what the client check and the downloads work from, and starts the
// check and the add-on update when there is a game folder.

import * as api from '../api.js';
import * as store from '../store.js';
import { hasError, isNewerVersion, readManifest, releaseRefusal } from '../wire.js';
import { setUpdateBusy, showMessage } from '../ui/message_box.js';
import { updateAddonsThenEnable } from './addons.js';
import { offerPendingArchive } from './archive_install.js';
import { clientCheck } from './check.js';
import { setClientText } from './client_status.js';
import { run } from './run.js';

export async function loadManifest() {
  const answer = await api.getManifest();
  if (hasError(answer)) {
    // A refused release says why. Nothing is offered from it, not even the
    // download an earlier run left (it stays stored for a release that
    // holds); an installed game still plays, checked by the back end against
    // the release it accepted before.
    const refusal = releaseRefusal(answer);
    if (refusal !== null) offerPendingArchive(null);
    setClientText(refusal ?? 'Сервер недоступен', 'addon-error');
    return;
  }
  const manifest = readManifest(answer);
  store.set({ manifest });
  const ownVersion = await api.getLauncherVersion();
  const remote = manifest.launcherVersion;
  // Without an installer to fetch, or an own version to compare with, there is no offer.
  if (remote !== '' && manifest.launcherUrl !== null && !hasError(ownVersion) && isNewerVersion(remote, ownVersion)) {
    showMessage(`Доступна новая версия лаунчера: v${remote}.\nТекущая: v${ownVersion}`, { update: true })
      .then(({ answer: choice }) => { if (choice === 'update') run(updateLauncher); });
  }
  const { files } = manifest;
  const hasFolder = store.get('gamePath') !== '';
  store.set({ clientAvailable: files.length > 0, verifyShown: hasFolder });
  if (hasFolder && files.length > 0) {
    run(clientCheck);
  } else if (!hasFolder) {
    setClientText(store.get('clientAvailable') ? 'Укажите папку или скачайте' : 'Укажите папку игры', 'addon-update');
  } else {
    setClientText('Актуален', 'addon-ok');
  }
  if (hasFolder) run(updateAddonsThenEnable);
}

async function updateLauncher() {
  setUpdateBusy(true);
  const { launcherUrl, launcherSignature } = store.get('manifest');
  const answer = await api.downloadLauncherUpdate({ url: launcherUrl, signature: launcherSignature });
  if (hasError(answer)) showMessage(`Ошибка обновления:\n${answer.error}`);
  setUpdateBusy(false);
}
