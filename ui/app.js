'use strict';
// A small start page until the editor lands: it shows that the bridge answers.
(async () => {
  const status = document.getElementById('status-line');
  const bridge = window.__VEILMARK__;
  if (!bridge) {
    status.textContent = 'The native bridge is not available';
    return;
  }
  try {
    const profiles = await bridge.core.invoke('profiles');
    status.textContent = profiles.map((p) => p.name).join(' · ');
  } catch (error) {
    status.textContent = String(error);
  }
})();
