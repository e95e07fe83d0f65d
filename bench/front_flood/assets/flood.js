// The flood benchmark's pages. The main window counts what a flooding session sends (its
// handler slowed to config.slow MB/s when set, as a terminal emulator that parses slowly
// would be) and reports when the session's exit arrives; the secondary window times a small
// event, a clock line from a session of its own, while the flood runs. The driver script
// (flood_bench.sh) measures memory and starts and ends the phases through files.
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
  const config = await waitFor('config.json');

  if (new URLSearchParams(location.search).get('window') === 'secondary') {
    const id = await invoke('terminal_create_session', {});
    let lastFlood = 0;
    const during = [];
    let partial = '';
    await window.brindlex.listen('terminal:data', (payload) => {
      const now = Date.now();
      if (payload.sessionId !== id) {
        if (payload.data.length > 4096) lastFlood = now;
        return;
      }
      const lines = (partial + payload.data).split('\r\n');
      partial = lines.pop();
      for (const line of lines) {
        const m = /^stamp (\d+)$/.exec(line);
        if (m && now - lastFlood < 200) during.push(now - Number(m[1]) / 1e6);
      }
    });
    await invoke('terminal_send_input',
                 {sessionId: id, data: 'while :; do echo "stamp $(date +%s%N)"; sleep 0.02; done\n'});
    await write('second-ready.json', {});
    await waitFor('report-now.json');
    during.sort((a, b) => a - b);
    const q = (p) => during.length ? during[Math.min(during.length - 1, Math.floor(p * during.length))] : -1;
    await write('latency.json', {n: during.length, p50: q(0.5), p95: q(0.95), max: q(1)});
    return;
  }

  const slow = Number(config.slow || 0);
  // The page's clock is coarse (about a millisecond), far coarser than the work of one small
  // event: the work owed is paid in stretches of at least 10 ms, so that the average rate is
  // the one asked for whatever the size of the events.
  let owed = 0;
  const busy = (length) => {
    owed += length / (slow * 1000);
    if (owed < 10) return;
    const until = performance.now() + owed;
    owed = 0;
    while (performance.now() < until) {}
  };

  if (config.agent) {
    // An agent run whose server streams as fast as it can, to a page that takes `slow` MB/s.
    let bytes = 0, deltas = 0;
    const started = performance.now();
    const done = new Promise((resolve) => window.brindlex.listen('bxagent-run-message-delta',
                                                                 (payload) => {
      bytes += payload.delta.length;
      if (slow) busy(payload.delta.length);
      if (++deltas === config.deltas) resolve();
    }));
    await invoke('bxagent_run_request',
                 {data: {chat_id: 'flood', url: config.agent, body: {}}});
    await write('ready.json', {});
    await done;
    await write('agent.json', {deltas, mbps: bytes / 1e6 / ((performance.now() - started) / 1000)});
    return;
  }
  const id = await invoke('terminal_create_session', {});
  let chars = 0, first = 0, last = 0, exitAt = 0;
  await window.brindlex.listen('terminal:data', (payload) => {
    if (payload.sessionId !== id) return;
    const now = performance.now();
    if (!first && payload.data.length > 4096) first = now;
    if (first) {
      chars += payload.data.length;
      last = now;
    }
    if (slow) busy(payload.data.length);
  });
  const exited = new Promise((resolve) => window.brindlex.listen('terminal:exit', (payload) => {
    if (payload.sessionId === id) {
      exitAt = Date.now();
      resolve();
    }
  }));
  if (config.second) await invoke('window_create', {title: 'Second'});
  await write('ready.json', {});
  await waitFor('go.json');
  await invoke('terminal_send_input', {
    sessionId: id,
    data: `timeout ${config.seconds} sh -c "cat /dev/zero | tr '\\\\0' a"; date +%s%N > end.txt; exit\n`,
  });
  await exited;
  await write('flood.json', {chars, mbps: chars / 1e6 / ((last - first) / 1000), exitAt});
})();
