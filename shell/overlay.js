(function () {
  'use strict';
  var storageKey = 'brivane-call-window';
  var fallbackNotice = 'Ouvrez Brivane pour utiliser les commandes vocales.';
  var palettes = {
    dark: {background: '#12151b', panel: '#1c222c', accent: '#78dba9', text: '#f1f4f8'},
    light: {background: '#f5f7fa', panel: '#e7ecf2', accent: '#16734a', text: '#202a38'},
    midnight: {background: '#07090d', panel: '#141924', accent: '#8fb6ff', text: '#f1f4f8'}
  };

  var bridge = window.__BRIVANE_BRIDGE__;
  var theme = document.getElementById('theme');
  var compact = document.getElementById('compact');
  var room = document.getElementById('room');
  var ping = document.getElementById('ping');
  var status = document.getElementById('status');
  var speakers = document.getElementById('speakers');
  var notice = document.getElementById('notice');

  function showNotice(text) {
    if (typeof text === 'string' && text !== '') {
      notice.textContent = text;
      notice.hidden = false;
    } else {
      notice.textContent = '';
      notice.hidden = true;
    }
  }

  function loadAppearance() {
    try {
      var saved = JSON.parse(window.localStorage.getItem(storageKey) || '{}') || {};
      theme.value = saved.theme ? String(saved.theme) : 'dark';
      compact.checked = Boolean(saved.compact);
    } catch (e) {
      theme.value = 'dark';
      compact.checked = false;
    }
  }

  function applyAppearance() {
    var palette = Object.prototype.hasOwnProperty.call(palettes, theme.value) ? palettes[theme.value] : palettes.dark;
    var root = document.documentElement.style;
    root.setProperty('--background', palette.background);
    root.setProperty('--panel', palette.panel);
    root.setProperty('--accent', palette.accent);
    document.body.style.color = palette.text;
    document.body.classList.toggle('compact', compact.checked);
    try {
      window.localStorage.setItem(storageKey, JSON.stringify({theme: theme.value, compact: compact.checked}));
    } catch (e) {}
  }

  function render(state) {
    room.textContent = state.room ? state.room : 'Aucun appel';
    ping.textContent = state.ping === null || state.ping === undefined ? '' : state.ping + ' ms';
    status.textContent = state.deafened ? 'Casque coupé' : state.muted ? 'Micro coupé' : 'Micro actif';
    speakers.replaceChildren();
    (state.speakers || []).forEach(function (name) {
      var row = document.createElement('li');
      var dot = document.createElement('span');
      var text = document.createElement('bdi');
      dot.className = 'dot';
      text.textContent = String(name);
      row.append(dot, text);
      speakers.append(row);
    });
    showNotice(state.notice);
  }

  loadAppearance();
  applyAppearance();
  theme.addEventListener('change', applyAppearance);
  compact.addEventListener('change', applyAppearance);

  document.querySelectorAll('button[data-action]').forEach(function (button) {
    button.addEventListener('click', function () {
      var sent;
      try {
        sent = bridge.invoke('desktop_overlay_action', {action: button.getAttribute('data-action')});
      } catch (e) {
        sent = Promise.reject(e);
      }
      sent.catch(function () { showNotice(fallbackNotice); });
    });
  });

  if (bridge) {
    bridge.listen('brivane:overlay', function (event) {
      if (event && event.payload) render(event.payload);
    }).catch(function () {});
  }
})();
