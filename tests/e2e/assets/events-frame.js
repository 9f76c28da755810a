(async () => {
  const out = {page: 'frame'};
  try { await window.__BRIVANE_BRIDGE__.listen('brivane:test', () => {}); out.listen = 'ok'; }
  catch (e) { out.listen = String(e); }
  try { await window.__BRIVANE_BRIDGE__.invoke('report', {page: 'frame-call'}); out.invoke = 'ok'; }
  catch (e) { out.invoke = String(e); }
  // A frame cannot report by itself; the test reads what its parent relays.
  parent.__frameResult = out;
})();
