// On a page served as HTML without ".html" in its name (an ".htm" page, then one without an
// extension): reports in policy-{page}.json of the working folder whether the policy held.
// Only the nonce'd script may run, and the foreign frame is refused. Then goes on to the next
// page, or ends the application after the last.
window.addEventListener('load', async () => {
  // Violations are reported after the fact; give them a moment.
  await new Promise((resolve) => setTimeout(resolve, 500));
  const page = location.pathname.replace(/^\//, '').replace(/\./g, '-');
  const violations = window.violations || [];
  const verdict = {
    page,
    inlineRan: window.inlineRan === true,
    nonceRan: Array.isArray(window.violations),
    scriptRefused: violations.some((d) => d.startsWith('script-src')),
    frameRefused: violations.some((d) => d.startsWith('frame-src') || d.startsWith('child-src')),
    violations,
  };
  verdict.ok = !verdict.inlineRan && verdict.nonceRan && verdict.scriptRefused &&
      verdict.frameRefused;
  await window.brindlex.invoke('fs_write_file',
      {filePath: 'policy-' + page + '.json', content: JSON.stringify(verdict)});
  if (location.pathname === '/legacy.htm') {
    location.replace('/notes');
  } else {
    window.brindlex.invoke('plugin:process|exit', {code: 0}).catch(() => {});
  }
});
