// The page's sizes, times and speeds, in node without a browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';

// Dates are shown in the page's own time zone; the page tests run in Moscow's.
process.env.TZ = 'Europe/Moscow';
const {
  baseName, dateText, fixed, percentLabel, sizeLabel, sizeUpToLabel, speedLabel, timeLeftText,
} = await import('../../src/format.js');

test('fixed: a full stop, halves rounded up, no minus on a zero', () => {
  const cases = [
    [1.005, 2, '1.01'], [2.675, 2, '2.68'], [0.05, 1, '0.1'], [1.25, 1, '1.3'], [99.95, 1, '100.0'],
    [12, 0, '12'], [0.5, 0, '1'], [-1.25, 1, '-1.3'], [-0.04, 1, '0.0'], [3, 2, '3.00'],
  ];
  for (const [value, decimals, text] of cases) assert.equal(fixed(value, decimals), text, `${value} to ${decimals}`);
});

test('sizes in MB up to a GiB, in GB above it; speeds and percents', () => {
  const cases = [
    [0, '0.0 MB'], [1048576, '1.0 MB'], [1572864, '1.5 MB'], [1073741824, '1024.0 MB'],
    [1073741825, '1.00 GB'], [4294967296, '4.00 GB'], [1610612736, '1.50 GB'],
  ];
  for (const [bytes, text] of cases) assert.equal(sizeLabel(bytes), text, String(bytes));
  assert.equal(sizeUpToLabel(1572864, true), 'до 1.5 MB');
  assert.equal(sizeUpToLabel(1572864, false), '1.5 MB');
  assert.equal(speedLabel(2621440), '2.5 MB/s');
  assert.equal(speedLabel(0), '0.0 MB/s');
  assert.equal(percentLabel(33.333), '33.3%');
});

test('time left: seconds under a minute, else minutes and seconds', () => {
  const cases = [[0, '~0 сек'], [59.9, '~59 сек'], [60, '~1 мин 0 сек'], [125.5, '~2 мин 5 сек'], [3600, '~60 мин 0 сек']];
  for (const [seconds, text] of cases) assert.equal(timeLeftText(seconds), text, String(seconds));
});

test('dates as day.month; no date or one that does not parse is empty', () => {
  const cases = [
    ['2025-03-05', '05.03'], ['2024-12-31T22:30:00Z', '01.01'], [1741132800000, '05.03'],
    ['', ''], [null, ''], [undefined, ''], ['вчера', ''],
  ];
  for (const [value, text] of cases) assert.equal(dateText(value), text, String(value));
});

test('a file name is the part after the last slash', () => {
  const cases = [['Data/ruRU/patch.MPQ', 'patch.MPQ'], ['Wow.exe', 'Wow.exe'], ['dir/', ''], [undefined, ''], [null, '']];
  for (const [value, text] of cases) assert.equal(baseName(value), text, String(value));
});
