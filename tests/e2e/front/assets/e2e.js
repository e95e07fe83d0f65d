// Calls file-bridge commands through the page API, checks the replies and an error text,
// listens for an event, tries the plugins, and writes its verdict to e2e-verdict.json in the working folder.
(async () => {
  const checks = {};
  const failures = [];
  const expect = (name, got, want) => {
    checks[name] = got;
    if (JSON.stringify(got) !== JSON.stringify(want))
      failures.push(name + ': ' + JSON.stringify(got) + ' != ' + JSON.stringify(want));
  };
  const rejection = async (promise) => {
    try { await promise; return 'resolved'; } catch (error) { return error; }
  };
  try {
    expect('api', typeof window.brindlex.invoke + ' ' + typeof window.brindlex.listen,
           'function function');
    await window.brindlex.invoke('fs_create_dir', {dirPath: 'vault/notes'});
    expect('write', await window.brindlex.invoke('fs_write_file',
        {filePath: 'vault/notes/a.md', content: '# A\n'}), true);
    expect('read', await window.brindlex.invoke('fs_read_file', {filePath: 'vault/notes/a.md'}),
           '# A\n');
    const entries = await window.brindlex.invoke('fs_read_dir', {dirPath: 'vault/notes'});
    expect('entries', entries.map((e) => Object.keys(e).join(',') + ' ' + e.name),
           ['name,path,isDirectory a.md']);
    expect('missingKey', await rejection(window.brindlex.invoke('fs_read_file', {})),
           'invalid args `filePath` for command `fs_read_file`: command fs_read_file missing ' +
           'required key filePath');
    expect('unknown', await rejection(window.brindlex.invoke('fs_no_such_command')),
           'Command fs_no_such_command not found');
    expect('labels', await window.brindlex.invoke('window_list_labels'), ['main']);
    const stop = await window.brindlex.listen('fs:vault-changed', () => {});
    expect('listen', typeof stop, 'function');
    stop();

    // The plugins: the permission set, a core module, the dialogs and the link clicks that
    // go to the system's URL handler (a recorder in this test).
    expect('aclRefused', await rejection(window.brindlex.invoke('plugin:fs|write_file',
        {path: '/tmp/brindlex-e2e', data: []})), 'Command plugin:fs|write_file not allowed by ACL');
    expect('appVersion', await window.brindlex.invoke('plugin:app|version'), '1.1.12');
    // The folders as the application found them, with or without HOME (the runner writes
    // what it expects).
    const folders = JSON.parse(await window.brindlex.invoke('fs_read_file',
        {filePath: 'e2e-expect.json'}));
    const folder = (directory) =>
        window.brindlex.invoke('plugin:path|resolve_directory', {directory});
    expect('homeFolder', await folder(21), folders.home);
    expect('dataFolder', await folder(14), folders.data);
    expect('logFolder', await folder(17), folders.log);
    expect('confirmPromise', window.confirm('Brindlex end-to-end') instanceof Promise, true);
    await window.brindlex.invoke('plugin:window|set_title', {value: 'E2E title'});
    expect('windowTitle', await window.brindlex.invoke('plugin:window|title'), 'E2E title');
    expect('windowVisible', await window.brindlex.invoke('plugin:window|is_visible'), true);
    expect('allWindows', await window.brindlex.invoke('plugin:window|get_all_windows'), ['main']);
    expect('allWebviews', await window.brindlex.invoke('plugin:webview|get_all_webviews'),
           [{label: 'main', windowLabel: 'main'}]);
    expect('unknownWindow', await rejection(window.brindlex.invoke('plugin:window|title',
        {label: 'nowhere'})), 'window not found');
    const click = (href, target, init) => {
      const link = document.createElement('a');
      link.href = href;
      if (target) link.target = target;
      link.textContent = href;
      document.body.appendChild(link);
      const event = new MouseEvent('click',
          Object.assign({bubbles: true, cancelable: true, button: 0}, init));
      link.dispatchEvent(event);
      link.remove();
      return event.defaultPrevented;
    };
    expect('blankLinkTaken', click('https://example.com/blank', '_blank'), true);
    expect('shiftClickTaken', click('https://example.com/shift', '', {shiftKey: true}), true);
    expect('otherSchemeLeft', click('ftp://example.com/other', '_blank'), false);
    // The recorder is started by the shell after the reply; give it time before the verdict.
    await new Promise((resolve) => setTimeout(resolve, 1500));
  } catch (error) {
    failures.push('threw: ' + String(error));
  }
  const verdict = {ok: failures.length === 0, failures, checks};
  document.getElementById('log').textContent = JSON.stringify(verdict, null, 2);
  await window.brindlex.invoke('fs_write_file',
      {filePath: 'e2e-verdict.json', content: JSON.stringify(verdict)});
  // The application ends with the page's code, through its usual exit.
  window.brindlex.invoke('plugin:process|exit', {code: 7}).catch(() => {});
})();
