// A focused text area whose keydown handler keeps Ctrl+W, Ctrl+Q and Ctrl+Alt+N (it prevents
// their default) until it has seen each of them once; from then on it only notes the keys it
// sees. Every key with Ctrl is noted in keys.json, in order; the secondary windows report the
// window labels they see. The driver script watches these files.
(async () => {
  const invoke = window.brindlex.invoke;
  const write = (filePath, value) =>
      invoke('fs_write_file', {filePath, content: JSON.stringify(value)});
  const typing = document.getElementById('typing');
  typing.focus();
  if (new URLSearchParams(location.search).get('window') === 'secondary') {
    await write('secondary.json', {labels: await invoke('window_list_labels')});
    return;
  }
  const name = (event) =>
      (event.ctrlKey ? 'ctrl+' : '') + (event.altKey ? 'alt+' : '') + event.key.toLowerCase();
  const kept = new Set(['ctrl+w', 'ctrl+q', 'ctrl+alt+n']);
  const seen = [];
  let writing = Promise.resolve();
  typing.addEventListener('keydown', (event) => {
    // The modifiers' own keydowns (Control, then Alt) are not noted.
    if (!event.ctrlKey || ['Control', 'Alt', 'Shift', 'Meta'].includes(event.key)) return;
    const key = name(event);
    const keep = kept.has(key);
    if (keep) {
      event.preventDefault();
      kept.delete(key);
    }
    seen.push({key, kept: keep});
    const snapshot = seen.slice();
    writing = writing.then(() => write('keys.json', snapshot));
  });
  await write('ready.json', {focused: document.activeElement === typing});
})();
