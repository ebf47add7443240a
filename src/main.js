// Emberfall launcher page. The back end is reached only through api.js;
// nothing here loads from the network, and every text from the server or the
// disk is inserted as text.

import * as archiveInstall from './flows/archive_install.js';
import * as check from './flows/check.js';
import * as clientDownload from './flows/client_download.js';
import * as gameFolder from './flows/game_folder.js';
import * as links from './flows/links.js';
import * as manifest from './flows/manifest.js';
import * as newsStatus from './flows/news_status.js';
import * as play from './flows/play.js';
import { run } from './flows/run.js';
import * as settings from './flows/settings.js';
import * as windowControls from './flows/window.js';
import * as dialogs from './ui/dialogs.js';
import * as downloadArea from './ui/download_area.js';
import * as messageBox from './ui/message_box.js';
import * as playButton from './ui/play_button.js';

function pageLoaded() {
  if (document.readyState === 'complete') return Promise.resolve();
  return new Promise((resolve) => window.addEventListener('load', resolve, { once: true }));
}

async function startUp() {
  const pendingArchive = await settings.loadSettings();
  archiveInstall.offerPendingArchive(pendingArchive);
  await settings.showLauncherVersion();
  playButton.render();

  // The network calls wait for the page's load: the first view needs none
  // of their answers, and their work would hold its font and picture back.
  await pageLoaded();
  newsStatus.start();
  run(manifest.loadManifest);
}

for (const part of [dialogs, messageBox, playButton, downloadArea]) part.init();
for (const flow of [check, clientDownload, archiveInstall, gameFolder, settings, links, play, windowControls]) {
  flow.init();
}
run(startUp);
