// The demo's call controls: a fake call whose state the page pushes to the
// call window, the call window's buttons acting on it, and a notification
// form.
(function () {
  'use strict';
  const bridge = window.__BRIVANE_BRIDGE__;
  const status = document.getElementById('call-status');
  const running = document.getElementById('call-running');
  const muted = document.getElementById('call-muted');
  const deafened = document.getElementById('call-deafened');
  const log = document.getElementById('call-log');
  const people = ['Ana', 'Bastien', 'Chloé', 'Dylan', '<b>Élise</b>'];
  const names = {mute: 'Micro', deafen: 'Son', hangup: 'Raccrocher', open: 'Ouvrir'};
  let tick = 0;

  function show(el, text, ok) {
    el.textContent = text;
    el.className = ok ? 'ok' : 'no';
  }

  function state() {
    if (!running.checked) return {room: '', ping: null, muted: muted.checked, deafened: deafened.checked, speakers: [], notice: null};
    const speakers = people.filter((_, i) => (tick + i) % 3 === 0);
    return {
      room: 'Salon général',
      ping: 20 + (tick * 7) % 40,
      muted: muted.checked,
      deafened: deafened.checked,
      speakers,
      notice: 'Appel fictif de la démo locale',
    };
  }

  async function push() {
    if (!bridge) return;
    try {
      await bridge.invoke('desktop_overlay_state', {state: state()});
    } catch (e) {
      show(status, String(e), false);
    }
  }

  async function overlay(enabled) {
    try {
      await bridge.invoke('desktop_overlay', {enabled});
      show(status, enabled ? 'Fenêtre affichée.' : 'Fenêtre masquée.', true);
      if (enabled) push();
    } catch (e) {
      show(status, String(e), false);
    }
  }

  document.getElementById('call-show').addEventListener('click', () => overlay(true));
  document.getElementById('call-hide').addEventListener('click', () => overlay(false));
  for (const box of [running, muted, deafened]) box.addEventListener('change', push);

  // The call window's buttons land here; the page carries them out.
  window.addEventListener('brivane:call-window-action', (event) => {
    const action = event.detail && event.detail.action;
    if (action === 'mute') muted.checked = !muted.checked;
    if (action === 'deafen') deafened.checked = !deafened.checked;
    if (action === 'hangup') running.checked = false;
    if (log.querySelector('.empty')) log.replaceChildren();
    const item = document.createElement('li');
    item.textContent = new Date().toLocaleTimeString('fr-FR') + ' — ' + (names[action] || String(action));
    log.prepend(item);
    while (log.children.length > 50) log.lastElementChild.remove();
    push();
  });

  // Speakers change every second and a half while the fake call runs.
  setInterval(() => {
    if (!running.checked) return;
    tick++;
    push();
  }, 1500);

  const form = document.getElementById('notify-form');
  const notifyStatus = document.getElementById('notify-status');
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    try {
      await bridge.invoke('desktop_notify', {
        title: document.getElementById('notify-title').value,
        body: document.getElementById('notify-body').value,
      });
      show(notifyStatus, 'Notification envoyée.', true);
    } catch (e) {
      show(notifyStatus, String(e), false);
    }
  });
})();
