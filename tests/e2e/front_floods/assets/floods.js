// Terminal output floods through the real application. The main window floods a session
// until the driver script says stop, interrupts it with Ctrl+C and checks the shell answers
// again, then checks that a large output arrives whole and in order (UTF-8 cut across reads
// included); the secondary window counts the ticks of a small session of its own meanwhile. After
// its web process is killed, the main page reports that it loaded again and answers.
(async () => {
  const invoke = (name, args) => window.brindlex.invoke(name, args);
  const write = (filePath, value) =>
      invoke('fs_write_file', {filePath, content: JSON.stringify(value)});
  const exists = async (filePath) => {
    try {
      await invoke('fs_read_file', {filePath});
      return true;
    } catch (error) {
      return false;
    }
  };
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const waitForFile = async (filePath) => {
    while (!(await exists(filePath))) await sleep(100);
  };

  // Every session's text, its exit, and anything that came after the exit.
  const sessions = new Map();
  const keyOrders = new Set();
  const session = (id) => {
    let s = sessions.get(id);
    if (!s) sessions.set(id, s = {text: '', chars: 0, keep: false, exited: false, afterExit: 0, waiters: []});
    return s;
  };
  const notify = (s) => {
    const waiters = s.waiters;
    s.waiters = [];
    for (const w of waiters) w();
  };
  await window.brindlex.listen('terminal:data', (payload) => {
    keyOrders.add(Object.keys(payload).join(','));
    const s = session(payload.sessionId);
    if (s.exited) ++s.afterExit;
    s.chars += payload.data.length;
    // A flood keeps nothing but the latest event's text.
    if (s.keep) s.text += payload.data;
    else s.text = payload.data;
    notify(s);
  });
  await window.brindlex.listen('terminal:exit', (payload) => {
    const s = session(payload.sessionId);
    s.exited = true;
    notify(s);
  });
  const until = async (id, test) => {
    const s = session(id);
    while (!test(s)) await new Promise((resolve) => s.waiters.push(resolve));
  };
  const start = async (keep) => {
    const id = await invoke('terminal_create_session', {});
    session(id).keep = keep;
    return id;
  };
  const type = (sessionId, data) => invoke('terminal_send_input', {sessionId, data});

  if (new URLSearchParams(location.search).get('window') === 'secondary') {
    const id = await start(false);
    let ticks = 0, last = 0;
    await window.brindlex.listen('terminal:data', (payload) => {
      if (payload.sessionId !== id) return;
      for (const m of payload.data.matchAll(/tick-(\d+)/g)) {
        ++ticks;
        last = Number(m[1]);
      }
    });
    await type(id, 'i=0; while :; do i=$((i+1)); echo "ti""ck-$i"; sleep 0.05; done\n');
    for (;;) {
      await write('second-ticks.json', {ticks, last});
      await sleep(250);
    }
  }

  // After a lost web process the page loads again: say so, and that calls are answered.
  if (await exists('main-verdict.json')) {
    await write('recovered.json', {labels: await invoke('window_list_labels')});
    return;
  }

  const failures = [];
  const figures = {};
  const check = (name, ok, detail) => { if (!ok) failures.push(name + ': ' + detail); };
  try {
    await invoke('window_create', {title: 'Second'});

    // 1. A flood until the driver has measured it; then Ctrl+C, and the shell answers.
    const flood = await start(false);
    await type(flood, 'echo rea""dy\n');
    await until(flood, (f) => f.text.includes('ready'));
    await write('flood-ready.json', {});
    await waitForFile('go-flood');
    const before = session(flood).chars;
    const started = performance.now();
    await type(flood, "cat /dev/zero | tr '\\0' a\n");
    await write('flooding.json', {});
    await waitForFile('stop-flood');
    const seconds = (performance.now() - started) / 1000;
    figures.floodMBps = (session(flood).chars - before) / 1e6 / seconds;
    await type(flood, '\x03');
    await type(flood, 'echo "stopped-$((20+22))"; exit\n');
    await until(flood, (f) => f.exited);
    check('Ctrl+C stops the flood', session(flood).text.includes('stopped-42'),
          JSON.stringify(session(flood).text.slice(-200)));
    check('flood exit last', session(flood).afterExit === 0, 'data after the exit');
    check('payload key order', keyOrders.size === 1 && keyOrders.has('sessionId,data'),
          JSON.stringify([...keyOrders]));
    // 2. A large output, whole and in order; multi-byte characters cut across reads.
    const lines = 400000;
    const wide = 'ünï€😀';
    const whole = await start(true);
    await type(whole, `echo BEG""IN; seq 1 ${lines}; yes '${wide}' | head -n ${lines / 4}; echo E""ND; exit\n`);
    await until(whole, (s) => s.exited);
    const s = session(whole);
    const begin = s.text.indexOf('BEGIN\r\n');
    const end = s.text.indexOf('END\r\n');
    check('markers', begin >= 0 && end > begin, `BEGIN at ${begin}, END at ${end}`);
    let body = s.text.slice(begin + 7, end).split('\r\n');
    body.pop();
    let wrong = -1;
    for (let i = 0; i < lines && wrong < 0; ++i) if (body[i] !== String(i + 1)) wrong = i;
    check('numbers in order', wrong < 0, `line ${wrong}: ${JSON.stringify(body[wrong])}`);
    wrong = -1;
    for (let i = lines; i < body.length && wrong < 0; ++i) if (body[i] !== wide) wrong = i;
    check('wide characters whole', wrong < 0 && body.length === lines + lines / 4,
          `line ${wrong}: ${JSON.stringify(body[wrong])}, ${body.length} lines`);
    check('no replacement character', !s.text.includes('\uFFFD'), 'U+FFFD in the output');
    check('exit last', s.afterExit === 0, `${s.afterExit} data events after the exit`);
    figures.wholeChars = s.chars;
    s.text = '';  // what the checks kept is garbage from here
    body = null;

  } catch (error) {
    failures.push('threw: ' + String(error));
  }
  await write('main-verdict.json', {ok: failures.length === 0, failures, figures});
})();
