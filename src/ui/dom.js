// The few DOM helpers every part of the page uses.

export const byId = (id) => document.getElementById(id);

export function show(element, visible) {
  element.classList.toggle('hidden', !visible);
}

// The one polite live region: what changed is read out without moving focus.
export function announce(text) {
  byId('live-status').textContent = text;
}
