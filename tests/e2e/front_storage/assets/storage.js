// Reports what localStorage held when the page opened ("none" for nothing) in seen.txt in the
// working folder, stores a value for the next start when there was none, and ends the
// application once the value has had time to reach the disk.
(async () => {
  const invoke = window.brindlex.invoke;
  const seen = localStorage.getItem('probe');
  if (seen === null) localStorage.setItem('probe', 'kept ' + Date.now());
  await new Promise((resolve) => setTimeout(resolve, 1500));
  await invoke('fs_write_file', {filePath: 'seen.txt', content: seen === null ? 'none' : seen});
  invoke('plugin:process|exit', {code: 0}).catch(() => {});
})();
