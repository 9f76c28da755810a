// The demo page's relay panel: starts the relay with a start lease from the
// local service, stops it, and shows desktop_relay_status every second. The
// service can fill the form, start the relay by itself and have each status
// reported (for the end-to-end tests).
(() => {
  const bridge = window.__BRIVANE_BRIDGE__;
  const form = document.getElementById('relay-form');
  const result = document.getElementById('relay-result');
  const shown = document.getElementById('relay-status');
  const states = {stopped: 'arrêté', connecting: 'connexion…', waiting: 'en attente de pairs', running: 'actif'};
  let report = false;

  function send(record) {
    if (report) fetch('/__report', {method: 'POST', body: JSON.stringify(Object.assign({page: 'relay'}, record))}).catch(() => {});
  }
  function showResult(text, ok) {
    result.textContent = text;
    result.className = ok ? 'ok' : 'no';
  }
  async function start() {
    try {
      const lease = await (await fetch('/__relay/start-lease', {method: 'POST', body: '{}'})).json();
      await bridge.invoke('desktop_relay_start', {
        token: lease.token,
        externalIp: form.elements.externalIp.value.trim(),
        port: Number(form.elements.port.value),
        maxMbps: Number(form.elements.maxMbps.value),
      });
      showResult('Relais démarré.', true);
      send({started: true});
    } catch (e) {
      // The companion's sentence is meant to be shown as it is.
      showResult(String(e), false);
      send({started: false, error: String(e)});
    }
  }
  async function poll() {
    try {
      const status = await bridge.invoke('desktop_relay_status');
      shown.textContent = (states[status.state] || status.state) + '\n' +
        status.bytes + ' octets relayés, ' + status.allocations + ' allocation(s)';
      send({status});
    } catch (e) {
      shown.textContent = String(e);
    }
  }

  if (!bridge) {
    shown.textContent = 'pont natif indisponible';
    for (const el of form.elements) el.disabled = true;
    return;
  }
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    start();
  });
  document.getElementById('relay-stop').addEventListener('click', async () => {
    await bridge.invoke('desktop_relay_stop').catch(() => {});
    showResult('Relais arrêté.', true);
    poll();
  });
  fetch('/__relay/panel').then(r => r.json()).then(panel => {
    form.elements.externalIp.value = panel.externalIp;
    form.elements.port.value = panel.port;
    form.elements.maxMbps.value = panel.maxMbps;
    report = panel.report === true;
    if (panel.autostart === true) start();
  }).catch(() => {}).finally(() => {
    poll();
    setInterval(poll, 1000);
  });
})();
