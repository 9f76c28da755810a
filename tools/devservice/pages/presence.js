// The demo's pairing control: hands the companion a presence token (or null
// to unpair) and shows what the local service's bridge received with it.
(() => {
  const bridge = window.__BRIVANE_BRIDGE__;
  const tokenField = document.getElementById('presence-token');
  const pairButton = document.getElementById('presence-pair');
  const unpairButton = document.getElementById('presence-unpair');
  const status = document.getElementById('presence-status');
  const log = document.getElementById('presence-log');
  // The default token prefix of the companion's builds.
  const prefix = 'brivpt_';
  const maxEntries = 50;

  function newToken() {
    const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789';
    const bytes = crypto.getRandomValues(new Uint8Array(32));
    return prefix + Array.from(bytes, (b) => alphabet[b % alphabet.length]).join('');
  }
  tokenField.value = newToken();

  function report(detail) {
    fetch('/__report', {method: 'POST', body: JSON.stringify(Object.assign({page: 'demo-presence'}, detail))})
      .catch(() => {});
  }
  function showStatus(text, ok) {
    status.textContent = text;
    status.className = ok ? 'ok' : 'no';
  }

  let watched = null;  // the token whose requests the list shows
  async function call(token) {
    pairButton.disabled = unpairButton.disabled = true;
    try {
      await bridge.invoke('desktop_presence', {token});
      showStatus(token === null ? 'Désappairé.' : 'Appairé.', true);
      if (token !== null) watched = token;
      report({action: token === null ? 'unpair' : 'pair', ok: true});
    } catch (e) {
      // The companion's sentence is meant to be shown as it is.
      showStatus(String(e), false);
      report({action: token === null ? 'unpair' : 'pair', ok: false, error: String(e)});
    } finally {
      pairButton.disabled = unpairButton.disabled = !bridge;
    }
  }
  pairButton.addEventListener('click', () => call(tokenField.value));
  unpairButton.addEventListener('click', () => call(null));

  function describe(entry) {
    if (entry.method === 'GET') return 'GET configuration';
    const body = entry.body || {};
    const activity = body.activity ? body.activity.app : 'aucune';
    return 'PUT activité : ' + activity + ' — détectées : ' + JSON.stringify(body.detected || []);
  }
  let shown = 0;
  async function refresh() {
    if (!watched) return;
    try {
      const answer = await fetch('/__presence/received?token=' + encodeURIComponent(watched));
      const entries = await answer.json();
      if (entries.length === shown) return;
      shown = entries.length;
      log.replaceChildren();
      for (const entry of entries.slice(-maxEntries).reverse()) {
        const item = document.createElement('li');
        const when = document.createElement('span');
        when.className = 'when';
        when.textContent = new Date(entry.at * 1000).toLocaleTimeString('fr-FR');
        const what = document.createElement('span');
        what.textContent = describe(entry);
        item.append(when, what);
        log.append(item);
      }
    } catch (e) {
      // The list simply stays as it was.
    }
  }
  setInterval(refresh, 2000);

  if (!bridge) {
    pairButton.disabled = unpairButton.disabled = true;
    showStatus('pont natif indisponible', false);
  }
  // Where the two buttons are, for tests that click them.
  const centre = (el) => {
    const r = el.getBoundingClientRect();
    return {x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2)};
  };
  requestAnimationFrame(() => report({kind: 'ready', token: tokenField.value, pair: centre(pairButton),
                                      unpair: centre(unpairButton)}));
})();
