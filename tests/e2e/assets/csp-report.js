window.addEventListener('load', async () => {
  const out = {
    hashed: window.hashed || 0,
    unhashed: window.unhashed || 0,
    remoteScript: window.remoteScript || 0,
    nonceStyle: getComputedStyle(document.getElementById('a')).color,
    plainStyle: getComputedStyle(document.getElementById('b')).color,
    dataImage: document.getElementById('data').naturalWidth,
    remoteImage: document.getElementById('remote').naturalWidth,
    nonceAttr: document.querySelector('style').nonce || '',
  };
  try { await fetch('https://other.brivane.localhost/__host'); out.fetch = 'allowed'; }
  catch (e) { out.fetch = 'blocked'; }
  await new Promise(r => setTimeout(r, 200));
  out.violations = window.violations || [];
  window.__BRIVANE_BRIDGE__.invoke('report', {page: 'csp', result: out});
});
