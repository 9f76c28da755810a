// Loads the call window's page in a frame of the same origin after seeding
// its stored appearance record, and reports what the page made of it. From a
// frame the page's commands are refused, which shows its fallback notice.
(async () => {
  const bridge = window.__BRIVANE_BRIDGE__;
  const key = 'brivane-call-window';
  const sleep = (ms) => new Promise(r => setTimeout(r, ms));

  async function open(stored) {
    if (stored === null) localStorage.removeItem(key);
    else localStorage.setItem(key, stored);
    const frame = document.createElement('iframe');
    const loaded = new Promise(r => { frame.onload = r; });
    frame.src = '/overlay.html';
    document.body.append(frame);
    await loaded;
    return frame;
  }
  function seen(frame) {
    const doc = frame.contentDocument;
    const style = frame.contentWindow.getComputedStyle(doc.body);
    return {
      theme: doc.getElementById('theme').value,
      compact: doc.getElementById('compact').checked,
      compactClass: doc.body.classList.contains('compact'),
      background: style.backgroundColor,
      color: style.color,
      saved: localStorage.getItem(key),
    };
  }

  const cases = {};
  for (const [name, stored] of [['missing', null], ['corrupt', '{"theme":'], ['notObject', '7'],
                                 ['unknown', '{"theme":"neon","compact":true}'],
                                 ['light', '{"theme":"light","compact":false}'],
                                 ['emptyTheme', '{"theme":"","compact":1}']]) {
    const frame = await open(stored);
    cases[name] = seen(frame);
    frame.remove();
  }

  // A change of the drop-down is applied and kept.
  const frame = await open(null);
  const doc = frame.contentDocument;
  doc.getElementById('theme').value = 'midnight';
  doc.getElementById('theme').dispatchEvent(new Event('change'));
  const changed = seen(frame);

  // A button whose command is refused shows the fallback notice.
  const notice = doc.getElementById('notice');
  const before = {hidden: notice.hidden, text: notice.textContent};
  doc.querySelector('button[data-action="mute"]').click();
  for (let i = 0; i < 100 && notice.hidden; i++) await sleep(20);
  const after = {hidden: notice.hidden, text: notice.textContent};

  await bridge.invoke('report', {page: 'call-window', cases, changed, before, after});
})();
