// On a page served as HTML without ".html" in its name (an ".htm" page, then one without an
// extension): reports in policy-{page}.json of the working folder whether the policy held.
// Only the nonce'd script may run, and a frame of the foreign origin named in foreign.txt
// (a loopback server that records what reaches it) is never loaded. Then goes on to the next
// page, or ends the application after the last.
window.addEventListener('load', async () => {
  const invoke = window.brindlex.invoke;
  const frame = document.createElement('iframe');
  frame.src = (await invoke('fs_read_file', {filePath: 'foreign.txt'})).trim() +
      location.pathname.replace(/\./g, '-');
  document.body.appendChild(frame);
  // Violations are reported after the fact, and a frame would have loaded by then.
  await new Promise((resolve) => setTimeout(resolve, 1500));
  const page = location.pathname.replace(/^\//, '').replace(/\./g, '-');
  const violations = window.violations || [];
  const verdict = {
    page,
    inlineRan: window.inlineRan === true,
    nonceRan: Array.isArray(window.violations),
    scriptRefused: violations.some((d) => d.startsWith('script-src')),
    violations,
  };
  verdict.ok = !verdict.inlineRan && verdict.nonceRan && verdict.scriptRefused;
  await invoke('fs_write_file',
      {filePath: 'policy-' + page + '.json', content: JSON.stringify(verdict)});
  if (location.pathname === '/legacy.htm') {
    location.replace('/notes');
  } else {
    invoke('plugin:process|exit', {code: 0}).catch(() => {});
  }
});
