// The readers of the server's documents and the commands' answers, in node
// without a browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  bytesReused, isCheckAnswer, isDownloadAnswer, isGameFolderAnswer, isNewerVersion, readManifest, readNews,
  readPendingArchive, readRealm, readSettings, releaseRefusal, sizeIsUpperBound,
} from '../../src/wire.js';

const DIGEST = 'a'.repeat(64);
const FILE = { path: 'Wow.exe', size: 10, sha256: DIGEST };

test('manifest: members of another type read as absent; files without a base URL are not listed', () => {
  const whole = readManifest({
    launcher_version: '1.2.0', launcher_url: 'https://x/Setup.exe', launcher_signature: 'c2ln',
    client: {
      base_url: 'https://cdn/client/',
      files: [FILE, { path: 'b', size: -1, sha256: DIGEST }, { path: 'c', size: 5, sha256: DIGEST }, 'junk', null],
      archive: { url: 'https://cdn/c.zip', size: 99, sha256: DIGEST, extra: 1 },
    },
    addons: [{ name: 'A', version: '1', folder: 'A', url: 'u', extra: true }, { name: 'B', version: 2, folder: 'B', url: 'u' }],
  });
  assert.deepEqual(whole, {
    launcherVersion: '1.2.0', launcherUrl: 'https://x/Setup.exe', launcherSignature: 'c2ln', baseUrl: 'https://cdn/client/',
    files: [FILE, { path: 'c', size: 5, sha256: DIGEST }],
    archive: { url: 'https://cdn/c.zip', size: 99, sha256: DIGEST },
    unpackedSize: 15,
    addons: [{ name: 'A', version: '1', folder: 'A', url: 'u' }],
  });

  const empty = {
    launcherVersion: '', launcherUrl: null, launcherSignature: null, baseUrl: '', files: [], archive: null,
    unpackedSize: null, addons: [],
  };
  for (const doc of [null, [], 'x', {}, { client: 7, addons: {} }]) assert.deepEqual(readManifest(doc), empty, JSON.stringify(doc));

  // Without a base URL the files cannot be fetched, but still say what the archive unpacks to.
  const noBase = readManifest({ client: { files: [FILE] } });
  assert.deepEqual([noBase.files, noBase.unpackedSize], [[], 10]);

  // An archive the back end could not check is not offered.
  for (const archive of [{ url: '', size: 1, sha256: DIGEST }, { url: 'u', size: 1.5, sha256: DIGEST },
    { url: 'u', size: 1, sha256: 'A'.repeat(64) }, { url: 'u', size: 1, sha256: 'a'.repeat(63) }]) {
    assert.equal(readManifest({ client: { archive } }).archive, null, JSON.stringify(archive));
  }
});

test('manifest: a block map the back end can take goes on with its file; any other is left out of that file alone', () => {
  const map = { url: 'https://cdn/maps/Wow.exe.blockmap', size: 96, sha256: 'c'.repeat(64) };
  const read = (files) => readManifest({ client: { base_url: 'https://cdn/client/', files } }).files;
  assert.deepEqual(read([{ ...FILE, blocks: map }]), [{ ...FILE, blocks: map }]);
  // Members the back end does not know stay out of the map it is given.
  assert.deepEqual(read([{ ...FILE, blocks: { ...map, block_size: 4096 } }]), [{ ...FILE, blocks: map }]);
  assert.deepEqual(read([{ ...FILE, blocks: { ...map, size: 0 } }]), [{ ...FILE, blocks: { ...map, size: 0 } }]);

  const broken = [
    null, 'https://cdn/maps/x', [map], 7, {},
    { ...map, url: undefined }, { ...map, url: '' }, { ...map, url: 5 },
    { ...map, size: undefined }, { ...map, size: -1 }, { ...map, size: 1.5 }, { ...map, size: '96' },
    { ...map, size: 2 ** 53 },
    { ...map, sha256: undefined }, { ...map, sha256: 'c'.repeat(63) }, { ...map, sha256: 'C'.repeat(64) },
    { ...map, sha256: 'g'.repeat(64) }, { ...map, sha256: 1 },
  ];
  for (const blocks of broken) {
    // Only that file loses its map; the manifest's other files keep theirs.
    const other = { path: 'Data/b.MPQ', size: 5, sha256: DIGEST, blocks: map };
    assert.deepEqual(read([{ ...FILE, blocks }, other]), [FILE, other], JSON.stringify(blocks));
  }

  // A file without a map is passed on as it came, whatever else it holds.
  const plain = { ...FILE, mtime: 5 };
  assert.equal(read([plain])[0], plain);
});

test('check answers: the size is an upper bound only when the back end says so', () => {
  const answer = { needs_update: true, files: [], total_size: 1, total_files: 0 };
  assert.equal(sizeIsUpperBound({ ...answer, delta_files: 1, total_size_is_upper_bound: true }), true);
  for (const flag of [undefined, false, 'true', 1]) {
    assert.equal(sizeIsUpperBound({ ...answer, total_size_is_upper_bound: flag }), false, String(flag));
  }
});

test('a client download reused bytes only when its completion event says a positive count', () => {
  const cases = [
    [{ files: 2, bytes: 10, seconds: 1, bytes_reused: 4096 }, 4096],
    [{ files: 2, bytes: 10, seconds: 1 }, null],
    [{ bytes_reused: 0 }, null],
    [{ bytes_reused: -1 }, null],
    [{ bytes_reused: '4096' }, null],
    [null, null],
    [{}, null],
  ];
  for (const [payload, reused] of cases) assert.equal(bytesReused(payload), reused, JSON.stringify(payload));
});

test('settings: a member of another type counts as not set; a broken pending download is none', () => {
  assert.deepEqual(readSettings({
    game_path: '/g', download_speed_limit: 1048576, skip_browser_confirm: true, auto_update_addons: false,
    pending_archive: { url: 'u', dest_dir: '/d', size: 5, sha256: 's', downloaded: 2 },
  }), {
    gamePath: '/g', speedLimit: 1048576, skipBrowserConfirm: true, autoUpdateAddons: false,
    pendingArchive: { url: 'u', destDir: '/d', size: 5, sha256: 's', downloaded: 2 },
  });
  assert.deepEqual(readSettings({ game_path: 5, download_speed_limit: -1, skip_browser_confirm: 'yes', auto_update_addons: 0 }),
    { gamePath: '', speedLimit: 0, skipBrowserConfirm: false, autoUpdateAddons: true, pendingArchive: null });
  for (const pending of [{ url: 'u', dest_dir: '', size: 5, sha256: 's' }, { url: 'u', dest_dir: '/d', size: '5', sha256: 's' }, []]) {
    assert.equal(readPendingArchive(pending), null, JSON.stringify(pending));
  }
  assert.equal(readPendingArchive({ url: 'u', dest_dir: '/d', size: 5, sha256: 's', downloaded: 'x' }).downloaded, 0);
});

test('news and status: only what can be shown is read', () => {
  assert.deepEqual(readNews({ news: [{ id: 3, title: 'T', date: '2025-03-05', content: '<p>c</p>' }, 'x',
    { id: '', title: 1 }, { id: Infinity }, { id: 'a-1' }] }), [
    { id: '3', title: 'T', date: '2025-03-05', content: '<p>c</p>' },
    { id: null, title: '', date: '', content: '' },
    { id: null, title: '', date: '', content: '' },
    { id: 'a-1', title: '', date: '', content: '' },
  ]);
  for (const answer of [null, { error: 'x' }, { news: 'x' }]) assert.deepEqual(readNews(answer), []);

  assert.deepEqual(readRealm({ realms: [{ name: 'Тарвен', isOnline: true, onlineCount: 137 }, { name: 'B' }] }),
    { name: 'Тарвен', online: true, players: 137 });
  assert.deepEqual(readRealm({ realms: [{ name: '', isOnline: 'yes', onlineCount: -1 }] }),
    { name: null, online: false, players: null });
  for (const answer of [null, { realms: [] }, { realms: ['x'] }, { error: 'x' }]) {
    assert.deepEqual(readRealm(answer), { name: null, online: false, players: null });
  }
});

test('versions compare part by part as numbers', () => {
  const cases = [
    ['1.1.2', '1.1.1', true], ['1.10', '1.9', true], ['1.1.1', '1.1.1', false], ['1.1', '1.1.0', false],
    ['1.1.0.1', '1.1', true], ['1.0', '1.1', false], ['2.beta', '1.9', true], ['x', '0', false],
  ];
  for (const [remote, local, newer] of cases) assert.equal(isNewerVersion(remote, local), newer, `${remote} > ${local}`);
});

test('answers of the wrong shape are told apart from readable ones', () => {
  const file = { path: 'a', url: 'u/a', size: 1 };
  const cases = [
    [isCheckAnswer, { needs_update: false }, true],
    [isCheckAnswer, { needs_update: true, files: [file], total_files: 1, total_size: 1 }, true],
    [isCheckAnswer, { needs_update: true, files: [{ ...file, size: '1' }], total_files: 1, total_size: 1 }, false],
    [isCheckAnswer, { needs_update: true, files: [file], total_size: 1 }, false],
    [isCheckAnswer, { needs_update: 'no' }, false],
    [isDownloadAnswer, { paused: true }, true],
    [isDownloadAnswer, { success: true, files_done: 2 }, true],
    [isDownloadAnswer, { success: true }, false],
    [isGameFolderAnswer, null, true],
    [isGameFolderAnswer, { path: '/g' }, true],
    [isGameFolderAnswer, { path: '' }, false],
    [isGameFolderAnswer, '/g', false],
  ];
  for (const [reader, answer, readable] of cases) {
    assert.equal(reader(answer), readable, `${reader.name ?? 'reader'} ${JSON.stringify(answer)}`);
  }
});

test('a refused release is told from other failures by its kind, never by its text', () => {
  const cases = [
    [{ error: 'Подпись манифеста не прошла проверку', release: 'signature' }, 'Подпись манифеста не прошла проверку'],
    [{ error: 'Манифест старее уже полученного', release: 'older' }, 'Манифест старее уже полученного'],
    [{ error: 'Срок действия манифеста истёк', release: 'expired' }, 'Срок действия манифеста истёк'],
    [{ error: 'Подпись манифеста не прошла проверку' }, null],
    [{ error: 'error sending request for url (x)', release: '' }, null],
    [{ error: 'error sending request for url (x)', release: 1 }, null],
    [{ error: { code: 28 }, release: 'signature' }, null],
    // A signed manifest carries `release` too, as a record.
    [{ release: { version: 3, expires: '2027-01-31T00:00:00Z' }, client: {} }, null],
    [null, null],
  ];
  for (const [answer, text] of cases) assert.equal(releaseRefusal(answer), text, JSON.stringify(answer));
});
