// Drives the window commands from the main window and reports from every secondary window.
// Each page's shell writes its pid (and the pid of a background child) under pids/, so that
// the driver script can tell which sessions are still alive.
(async () => {
  const invoke = (name, args) => window.brindlex.invoke(name, args);
  const write = (filePath, value) =>
      invoke('fs_write_file', {filePath, content: JSON.stringify(value)});
  const now = () => performance.timeOrigin + performance.now();
  const startShell = async (tag) => {
    const sessionId = await invoke('terminal_create_session', {});
    await invoke('terminal_send_input', {
      sessionId,
      // The shell and its child ignore hang-ups, so that only an explicit kill ends them.
      data: `trap "" HUP; sleep 600 & echo $! > pids/${tag}.child; echo $$ > pids/${tag}.shell\n`,
    });
    return sessionId;
  };

  if (new URLSearchParams(location.search).get('window') === 'secondary') {
    const loaded = new Promise((resolve) => {
      if (document.readyState === 'complete') resolve(now());
      else window.addEventListener('load', () => resolve(now()), {once: true});
    });
    const loadedAt = await loaded;
    const report = {search: location.search, loadedAt};
    try {
      report.labels = await invoke('window_list_labels');
      // The n-th secondary window sees n + 1 windows, main included.
      const tag = 'secondary-' + (report.labels.length - 1);
      report.session = await startShell(tag);
      await write(tag + '.json', report);
    } catch (error) {
      await write('secondary-error.json', {error: String(error), report});
    }
    return;
  }

  const checks = {};
  const failures = [];
  const expect = (name, got, want) => {
    checks[name] = got;
    if (JSON.stringify(got) !== JSON.stringify(want))
      failures.push(name + ': ' + JSON.stringify(got) + ' != ' + JSON.stringify(want));
  };
  const waitForFile = async (filePath) => {
    for (let i = 0; i < 300; ++i) {
      try {
        return JSON.parse(await invoke('fs_read_file', {filePath}));
      } catch (error) {
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
    }
    throw new Error(filePath + ' never appeared');
  };
  const figures = {};
  try {
    await invoke('fs_create_dir', {dirPath: 'pids'});
    expect('labelsAlone', await invoke('window_list_labels'), ['main']);
    const started = now();
    const label = await invoke('window_create', {title: 'Second'});
    figures.createReplyMs = now() - started;
    expect('label', /^brindlex-win-1-[0-9a-f]{8}$/.test(label), true);
    const report = await waitForFile('secondary-1.json');
    figures.createToLoadMs = report.loadedAt - started;
    expect('secondarySearch', report.search, '?window=secondary');
    expect('secondarySawLabels', report.labels, [label, 'main']);
    expect('labels', await invoke('window_list_labels'), [label, 'main']);
    checks.secondaryLabel = label;
    checks.mainSession = await startShell('main');
    // Microphone and camera are granted without a prompt (the web view's default would deny).
    const stream = await Promise.race([
      navigator.mediaDevices.getUserMedia({audio: true, video: true}).then(
          (s) => s.getTracks().map((t) => t.kind).sort(), (e) => 'rejected: ' + e.name),
      new Promise((resolve) => setTimeout(() => resolve('no answer within 10 s'), 10000)),
    ]);
    expect('userMedia', stream, ['audio', 'video']);
  } catch (error) {
    failures.push('threw: ' + String(error));
  }
  const verdict = {ok: failures.length === 0, failures, checks, figures};
  await write('main-verdict.json', verdict);
})();
