// Readers of what comes from outside: the server's documents (a member that
// is missing or of another type reads as absent) and the commands' answers
// (anything else is a fault). Pure: no DOM, no state.

export const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
export const isText = (value) => typeof value === 'string';
export const isCount = (value) => Number.isSafeInteger(value) && value >= 0;
export const textOr = (value, absent) => (isText(value) ? value : absent);
export const listOf = (value) => (Array.isArray(value) ? value : []);

export const hasError = (answer) => answer !== null && typeof answer === 'object' && 'error' in answer;

// ---- Server documents ----

// A news id goes into a link: only a non-empty text or a finite number is one.
export function newsId(value) {
  if (typeof value === 'string' && value !== '') return value;
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  return null;
}

// The news records of a get_news answer; anything else is no news.
export function readNews(answer) {
  return listOf(isRecord(answer) ? answer.news : null).filter(isRecord).map((record) => ({
    id: newsId(record.id),
    title: textOr(record.title, ''),
    date: textOr(record.date, ''),
    content: textOr(record.content, ''),
  }));
}

// The first realm of a status document: its name when it has one, whether it
// is online, and its player count when that is a count.
export function readRealm(answer) {
  const [first] = listOf(isRecord(answer) ? answer.realms : null);
  const realm = isRecord(first) ? first : {};
  return {
    name: typeof realm.name === 'string' && realm.name !== '' ? realm.name : null,
    online: realm.isOnline === true,
    players: isCount(realm.onlineCount) ? realm.onlineCount : null,
  };
}

// Records the back end could not take as client files are left out, so one
// bad entry neither refuses the whole check nor builds a broken download URL.
const isClientFile = (file) => isRecord(file) && typeof file.path === 'string'
  && typeof file.sha256 === 'string' && isCount(file.size);

const isDigest = (value) => isText(value) && /^[0-9a-f]{64}$/.test(value);

// A file's block map (docs/block-map.md): only one the back end can take is
// passed on; any other is dropped, and that file is fetched whole.
const isBlockMap = (value) => isRecord(value) && isText(value.url) && value.url !== '' && isCount(value.size)
  && isDigest(value.sha256);

// A client file as the check and the download take it. A record without
// `blocks` goes on as it came, so a manifest without maps makes the same
// requests as ever.
function readClientFile(file) {
  if (!('blocks' in file)) return file;
  const { blocks, ...rest } = file;
  return isBlockMap(blocks) ? { ...rest, blocks: { url: blocks.url, size: blocks.size, sha256: blocks.sha256 } } : rest;
}

// The whole client as one archive; without a URL, size and digest the back
// end could not check it, so it is not offered.
function readArchive(value) {
  if (!isRecord(value) || !isText(value.url) || value.url === '' || !isCount(value.size) || !isDigest(value.sha256)) {
    return null;
  }
  return { url: value.url, size: value.size, sha256: value.sha256 };
}

const isAddonInfo = (addon) => isRecord(addon)
  && ['name', 'version', 'folder', 'url'].every((key) => isText(addon[key]));

// What the page uses of the manifest. Files without a base URL cannot be
// fetched, so they count as not listed.
export function readManifest(doc) {
  const manifest = isRecord(doc) ? doc : {};
  const client = isRecord(manifest.client) ? manifest.client : {};
  const baseUrl = textOr(client.base_url, null);
  const listed = listOf(client.files).filter(isClientFile).map(readClientFile);
  return {
    launcherVersion: textOr(manifest.launcher_version, ''),
    launcherUrl: textOr(manifest.launcher_url, null),
    launcherSignature: textOr(manifest.launcher_signature, null),
    baseUrl: baseUrl ?? '',
    files: baseUrl === null ? [] : listed,
    archive: readArchive(client.archive),
    // What the archive unpacks to, for the free-space check before it starts.
    unpackedSize: listed.length > 0 ? listed.reduce((sum, file) => sum + file.size, 0) : null,
    addons: listOf(manifest.addons).filter(isAddonInfo)
      .map(({ name, version, folder, url }) => ({ name, version, folder, url })),
  };
}

// The text of a manifest the launcher refused as a release (its signature,
// its number, its expiry): the back end names the kind in `release` beside
// the text for the player. null for any other failure, such as the server
// not answering.
export function releaseRefusal(answer) {
  return hasError(answer) && isText(answer.error) && isText(answer.release) && answer.release !== ''
    ? answer.error : null;
}

function versionParts(version) {
  return String(version).split('.').map((part) => (/^\d+$/.test(part) ? Number(part) : 0));
}

export function isNewerVersion(remote, local) {
  const a = versionParts(remote);
  const b = versionParts(local);
  for (let i = 0; i < Math.max(a.length, b.length); i += 1) {
    const x = a[i] ?? 0;
    const y = b[i] ?? 0;
    if (x !== y) return x > y;
  }
  return false;
}

// ---- The launcher's own files, as get_settings gives them ----

// An archive download left unfinished by an earlier run.
export function readPendingArchive(value) {
  if (!isRecord(value) || !isText(value.url) || value.url === '' || !isText(value.dest_dir) || value.dest_dir === ''
    || !isCount(value.size) || !isText(value.sha256)) {
    return null;
  }
  return {
    url: value.url, destDir: value.dest_dir, size: value.size, sha256: value.sha256,
    downloaded: isCount(value.downloaded) ? value.downloaded : 0,
  };
}

// A settings member of another type counts as not set.
export function readSettings(doc) {
  const settings = isRecord(doc) ? doc : {};
  return {
    gamePath: textOr(settings.game_path, ''),
    speedLimit: isCount(settings.download_speed_limit) ? settings.download_speed_limit : 0,
    skipBrowserConfirm: settings.skip_browser_confirm === true,
    autoUpdateAddons: settings.auto_update_addons !== false,
    pendingArchive: readPendingArchive(settings.pending_archive),
  };
}

// ---- Command answers ----

export const anyAnswer = () => true;
export const succeeded = (answer) => isRecord(answer) && answer.success === true;
export const isSaved = (answer) => answer === true;
export const isNull = (answer) => answer === null;

const isFileToDownload = (file) => isRecord(file) && isText(file.path) && isText(file.url) && isCount(file.size);

// The files and totals are read only when there is something to fetch.
export const isCheckAnswer = (answer) => isRecord(answer) && (answer.needs_update === false
  || (answer.needs_update === true && Array.isArray(answer.files) && answer.files.every(isFileToDownload)
    && isCount(answer.total_files) && isCount(answer.total_size)));

// Files rebuilt from their older copies fetch only what changed, so the
// check's total_size is then what the download fetches at most.
export const sizeIsUpperBound = (answer) => answer.total_size_is_upper_bound === true;

// What a client download took from older copies instead of fetching; null
// when it took nothing.
export const bytesReused = (payload) => (isRecord(payload) && isCount(payload.bytes_reused) && payload.bytes_reused > 0
  ? payload.bytes_reused : null);

export const isDownloadAnswer = (answer) => isRecord(answer)
  && (answer.paused === true || (answer.success === true && isCount(answer.files_done)));

export const isPausedAnswer = (answer) => isRecord(answer) && answer.paused === true;

export const isGameFolderAnswer = (answer) => answer === null
  || (isRecord(answer) && isText(answer.path) && answer.path !== '');

export const isDownloadFolderAnswer = (answer) => answer === null || isText(answer);

export const isCopied = (answer) => isRecord(answer) && answer.copied === true && isText(answer.report);

export const isAddonStatusList = (answer) => Array.isArray(answer) && answer.every((status) => isRecord(status)
  && isText(status.name) && isText(status.folder) && isText(status.url) && typeof status.needs_update === 'boolean');
