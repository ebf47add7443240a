// Sizes, times and speeds as the player reads them: fixed decimals with a full
// stop, halves rounded up, whatever the locale. Pure: no DOM, no state.

export const GIB = 1073741824;
export const MIB = 1048576;

export function fixed(value, decimals) {
  const factor = 10 ** decimals;
  const magnitude = Math.abs(Number(value)) * factor;
  // Products such as 1.005 * 100 land a hair under the half; a relative
  // nudge of a few ulps lets true halves round up.
  const units = Math.floor(magnitude + 0.5 + magnitude * Number.EPSILON * 4);
  const whole = Math.floor(units / factor);
  const sign = value < 0 && units > 0 ? '-' : '';
  if (decimals === 0) return sign + whole;
  const fraction = String(units - whole * factor).padStart(decimals, '0');
  return `${sign}${whole}.${fraction}`;
}

export function sizeLabel(bytes) {
  return bytes > GIB ? `${fixed(bytes / GIB, 2)} GB` : `${fixed(bytes / MIB, 1)} MB`;
}

// A size the download may come in under: files rebuilt from their older
// copies fetch only the blocks that changed.
export const sizeUpToLabel = (bytes, upperBound) => (upperBound ? `до ${sizeLabel(bytes)}` : sizeLabel(bytes));

export function speedLabel(bytesPerSecond) {
  return `${fixed(bytesPerSecond / MIB, 1)} MB/s`;
}

export function percentLabel(percent) {
  return `${fixed(percent, 1)}%`;
}

export function timeLeftText(totalSeconds) {
  const minutes = Math.floor(totalSeconds / 60);
  const seconds = Math.floor(totalSeconds - minutes * 60);
  return minutes >= 1 ? `~${minutes} мин ${seconds} сек` : `~${seconds} сек`;
}

function twoDigits(n) {
  return String(n).padStart(2, '0');
}

// Day and month in the page's time zone; '' for no date or one that does not parse.
export function dateText(value) {
  if (value === undefined || value === null || value === '') return '';
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return '';
  return `${twoDigits(date.getDate())}.${twoDigits(date.getMonth() + 1)}`;
}

export function baseName(path) {
  const text = String(path ?? '');
  return text.slice(text.lastIndexOf('/') + 1);
}
