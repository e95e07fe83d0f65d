// The window loop benchmark's pages. The main window opens a secondary window with
// window_create, waits for its page to say it has loaded, closes it with plugin:window|close
// and waits until it is gone, config.windows times. After each window named in
// config.checkpoints it writes checkpoint.json and waits for resume-N.json, so that the driver
// script (window_loop.sh) reads the process's memory while nothing is open but the main window;
// with config.quit it ends the program after the last window.
(async () => {
  const invoke = (name, args) => window.brindlex.invoke(name, args);
  const write = (filePath, value) =>
      invoke('fs_write_file', {filePath, content: JSON.stringify(value)});
  const read = async (filePath) => {
    try {
      return JSON.parse(await invoke('fs_read_file', {filePath}));
    } catch (error) {
      return null;
    }
  };
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const waitFor = async (filePath) => {
    for (;;) {
      const value = await read(filePath);
      if (value !== null) return value;
      await sleep(50);
    }
  };

  if (new URLSearchParams(location.search).get('window') === 'secondary') {
    await invoke('plugin:event|emit_to', {target: 'main', event: 'loop:loaded', payload: null});
    return;
  }

  const config = await waitFor('config.json');
  let loaded = null;
  await window.brindlex.listen('loop:loaded', () => {
    if (loaded) loaded();
  });
  const checkpoints = new Set(config.checkpoints);
  const started = performance.now();
  try {
    for (let n = 1; n <= config.windows; ++n) {
      const shown = new Promise((resolve) => { loaded = resolve; });
      const label = await invoke('window_create', {title: 'Loop ' + n});
      await shown;
      await invoke('plugin:window|close', {label});
      while ((await invoke('window_list_labels')).includes(label)) await sleep(10);
      if (checkpoints.has(n)) {
        await write('checkpoint.json', {n, ms: performance.now() - started});
        await waitFor('resume-' + n + '.json');
      }
    }
    await write('done.json', {ms: performance.now() - started});
  } catch (error) {
    await write('error.json', {error: String(error)});
  }
  // For a run under a heap profiler: what the program still holds as it ends is what counts.
  if (config.quit) invoke('plugin:process|exit', {code: 0}).catch(() => {});
})();
