// Run by run_limits_e2e.sh with the application in a pids cgroup with few tasks to spare:
// 40 writes to FIFOs that nobody reads take every thread the system gives. The page checks
// that the calls without a thread are refused with the pool's error, that other commands are
// answered meanwhile, and, once the runner has read the FIFOs, that every held write ends
// and file work runs again. The window title tells the runner when to read; the verdict goes
// to limits-verdict.json in the working folder.
(async () => {
  const invoke = window.brindlex.invoke;
  const checks = {};
  const failures = [];
  const expect = (name, got, want) => {
    checks[name] = got;
    if (JSON.stringify(got) !== JSON.stringify(want))
      failures.push(name + ': ' + JSON.stringify(got) + ' != ' + JSON.stringify(want));
  };
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const settle = (promise) =>
      promise.then((value) => ({ok: true, value}), (error) => ({ok: false, error: String(error)}));
  try {
    await invoke('plugin:window|set_title', {value: 'limits: waiting'});
    // The runner moves the application into its cgroup, then writes go.txt.
    for (;;) {
      const read = await settle(invoke('fs_read_file', {filePath: 'go.txt'}));
      if (read.ok) break;
      await sleep(100);
    }
    const count = 40;
    const outcomes = new Array(count).fill(null);
    const writes = [];
    for (let i = 0; i < count; ++i) {
      writes.push(settle(invoke('fs_write_file', {filePath: 'fifo-' + i, content: 'unread'}))
          .then((outcome) => { outcomes[i] = outcome; }));
    }
    while (!outcomes.some((outcome) => outcome && !outcome.ok)) await sleep(20);
    const refused = outcomes.filter((outcome) => outcome && !outcome.ok);
    checks.refusedAtFirst = refused.length;
    expect('refusalText', refused[0].error.startsWith('cannot start a thread for this call: '),
           true);
    checks.refusal = refused[0].error;

    // Throughout: commands that need no new thread are answered while the writes are held.
    const held = () => outcomes.filter((outcome) => outcome === null).length;
    checks.heldBefore = held();
    expect('wslInfo', typeof (await invoke('fs_get_wsl_info')).available, 'boolean');
    expect('labels', await invoke('window_list_labels'), ['main']);
    expect('version', await invoke('plugin:app|version'), '1.1.12');
    const listing = await settle(invoke('fs_read_dir', {dirPath: '.'}));
    expect('listingAnswered', listing.ok ||
           listing.error.startsWith('cannot start a thread for this call: '), true);
    checks.heldAfter = held();
    expect('stillHeld', checks.heldAfter > 0, true);

    // Afterwards: the runner reads every FIFO once the title says so.
    await invoke('plugin:window|set_title', {value: 'limits: read the fifos'});
    await Promise.all(writes);
    const written = outcomes.filter((outcome) => outcome.ok && outcome.value === true).length;
    const refusedAll = outcomes.filter((outcome) => !outcome.ok &&
        outcome.error.startsWith('cannot start a thread for this call: ')).length;
    checks.written = written;
    expect('everyCallAnswered', written + refusedAll, count);
    expect('someWritten', written > 0, true);
    expect('someRefused', refusedAll > 0, true);
    expect('writeAfter', await invoke('fs_write_file', {filePath: 'after.txt', content: 'x'}),
           true);
    expect('readAfter', await invoke('fs_read_file', {filePath: 'after.txt'}), 'x');
  } catch (error) {
    failures.push('threw: ' + String(error));
  }
  const verdict = {ok: failures.length === 0, failures, checks};
  document.getElementById('log').textContent = JSON.stringify(verdict, null, 2);
  await invoke('fs_write_file',
      {filePath: 'limits-verdict.json', content: JSON.stringify(verdict)});
  invoke('plugin:process|exit', {code: 0}).catch(() => {});
})();
