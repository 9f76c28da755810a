(async () => {
  const bridge = window.__BRIVANE_BRIDGE__;
  const seen = [];
  const id = await bridge.listen('brivane:test', (e) => seen.push(e));
  await bridge.invoke('emit', {event: 'brivane:test', payload: {n: 1, text: 'é'}});
  await bridge.invoke('emit', {event: 'brivane:other', payload: {n: 0}});
  for (let i = 0; i < 100 && seen.length < 1; i++) await new Promise(r => setTimeout(r, 20));
  await bridge.unlisten(id);
  await bridge.invoke('emit', {event: 'brivane:test', payload: {n: 2}});
  await new Promise(r => setTimeout(r, 300));
  for (let i = 0; i < 100 && !window.__frameResult; i++) await new Promise(r => setTimeout(r, 20));
  await bridge.invoke('report', {page: 'events', seen, frame: window.__frameResult || null});
})();
