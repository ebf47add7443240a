// The page's shared state, in one place: what more than one flow reads, and
// what the controls render from. set() changes keys and then tells each
// key's subscribers once; nothing else keeps a copy in step by hand.

const state = {
  // The stored settings.
  gamePath: '',
  speedLimit: 0,
  skipBrowserConfirm: false,
  autoUpdateAddons: true,
  // The manifest as wire.readManifest reads it; null until it is read.
  manifest: null,
  clientAvailable: false,
  // The files the last check found to fetch; null when there are none.
  pendingClientFiles: null,
  // Whether their size is only an upper bound (some are rebuilt from older
  // copies); set with them by each check.
  pendingSizeIsUpperBound: false,
  isDownloading: false,
  isPaused: false,
  // What the play button says while a check, a launch or a download holds
  // it; null when it offers its next step.
  playPassing: null,
  // Whether the verify link is offered: once the manifest is read with a
  // folder set, or a folder is chosen or installed into.
  verifyShown: false,
};

const subscribers = new Map();

export function get(key) {
  if (!(key in state)) throw new Error(`no such state: ${key}`);
  return state[key];
}

export function set(patch) {
  const changed = [];
  for (const [key, value] of Object.entries(patch)) {
    if (!(key in state)) throw new Error(`no such state: ${key}`);
    if (state[key] === value) continue;
    state[key] = value;
    changed.push(key);
  }
  const told = new Set();
  for (const key of changed) {
    for (const fn of subscribers.get(key) ?? []) {
      if (told.has(fn)) continue;
      told.add(fn);
      fn(state);
    }
  }
}

// fn(state) runs after each set() that changes key; subscribing to several
// keys with one fn runs it once per set().
export function subscribe(key, fn) {
  if (!(key in state)) throw new Error(`no such state: ${key}`);
  if (!subscribers.has(key)) subscribers.set(key, []);
  subscribers.get(key).push(fn);
}
