// The news list and the realm's status, asked for at start and the status
// every minute.

import * as api from '../api.js';
import { hasError, readNews, readRealm } from '../wire.js';
import { dateText } from '../format.js';
import { byId } from '../ui/dom.js';
import { openWithConfirmation } from './links.js';
import { run } from './run.js';

const STATUS_INTERVAL_MS = 60000;
const PREVIEW_LENGTH = 120;

const newsList = byId('news-list');

function previewText(content) {
  // DOMParser builds an inert document: no image loads, no handler or script runs.
  const doc = new DOMParser().parseFromString(String(content), 'text/html');
  const text = doc.body ? doc.body.textContent : '';
  const chars = Array.from(text);
  return chars.length > PREVIEW_LENGTH ? `${chars.slice(0, PREVIEW_LENGTH).join('')}...` : text;
}

function newsItem(record) {
  const item = document.createElement('div');
  item.className = 'news-item';
  const { id } = record;
  if (id !== null) item.dataset.id = id;

  const header = document.createElement('div');
  header.className = 'news-header';
  const title = document.createElement('span');
  title.className = 'news-title';
  title.textContent = record.title;
  const date = document.createElement('span');
  date.className = 'news-date';
  date.textContent = dateText(record.date);
  header.append(title, date);

  const preview = document.createElement('div');
  preview.className = 'news-preview';
  const text = document.createElement('span');
  text.className = 'news-preview-text';
  text.textContent = previewText(record.content);
  preview.append(text);
  // Without an id there is no page to open.
  if (id !== null) {
    // A real button, so Tab reaches it and Enter or Space opens it.
    const more = document.createElement('button');
    more.className = 'news-read-more';
    more.textContent = 'Читать далее →';
    more.addEventListener('click', (event) => {
      event.stopPropagation();
      run(() => openWithConfirmation(`${api.SITE_ORIGIN}/news#${id}`));
    });
    preview.append(document.createElement('br'), more);
  }

  item.append(header, preview);
  return item;
}

// A refused request ends like an empty list, not on the loading line.
async function loadNews() {
  const news = readNews(await api.getNews());
  if (news.length === 0) {
    const line = document.createElement('div');
    line.className = 'news-loading';
    line.textContent = 'Нет новостей';
    newsList.replaceChildren(line);
    return;
  }
  newsList.replaceChildren(...news.map(newsItem));
}

// A refused request leaves the status as it was.
async function requestStatus() {
  const answer = await api.getServerStatus();
  if (hasError(answer) && answer.refused === true) return;
  const realm = readRealm(answer);
  if (realm.name !== null) byId('server-name').textContent = realm.name;
  byId('status-dot').className = realm.online ? 'dot dot-online' : 'dot dot-offline';
  byId('status-text').textContent = realm.online ? 'Онлайн' : 'Оффлайн';
  byId('online-count').textContent = realm.online && realm.players !== null ? `Игроков: ${realm.players}` : '';
}

// Called once the page has loaded.
export function start() {
  run(loadNews);
  run(requestStatus);
  setInterval(() => run(requestStatus), STATUS_INTERVAL_MS);
}
