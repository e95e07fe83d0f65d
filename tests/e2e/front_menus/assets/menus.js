// Builds menus through the menu and image modules, shows one as the application's menu bar
// and one as the window's own, and waits for the driver's key presses to choose entries.
// Stages and the verdict are files in the working folder that the driver script watches.
// Then it restarts the application; the page of the restarted one finds the verdict, notes
// that it ran and ends the application with code 3.
(async () => {
  const invoke = window.brindlex.invoke;
  const earlier = await invoke('fs_read_file', {filePath: 'menus-verdict.json'}).catch(() => null);
  if (earlier !== null) {
    await invoke('fs_write_file', {filePath: 'restarted.txt', content: String(Date.now())});
    invoke('plugin:process|exit', {code: 3}).catch(() => {});
    return;
  }
  const checks = {};
  const failures = [];
  const expect = (name, got, want) => {
    checks[name] = got;
    if (JSON.stringify(got) !== JSON.stringify(want))
      failures.push(name + ': ' + JSON.stringify(got) + ' != ' + JSON.stringify(want));
  };
  const stage = (name) => invoke('fs_write_file', {filePath: name, content: name});
  const chosen = [];
  await window.brindlex.listen('menu:item-activated', (payload) => chosen.push(payload.id));
  const waitFor = async (count) => {
    for (let i = 0; i < 200 && chosen.length < count; ++i)
      await new Promise((resolve) => setTimeout(resolve, 50));
  };
  try {
    const red = await invoke('plugin:image|new',
        {rgba: Array.from({length: 16 * 16 * 4}, (_, i) => (i % 4 === 1 || i % 4 === 2 ? 0 : 255)),
         width: 16, height: 16});
    expect('imageSize', await invoke('plugin:image|size', {rid: red}), {width: 16, height: 16});
    const [menu] = await invoke('plugin:menu|new', {kind: 'Menu', options: {items: [
      {text: 'Tools', items: [
        {id: 'ping', text: 'Ping', accelerator: 'CmdOrCtrl+Alt+M'},
        {id: 'flag', text: 'Flag', checked: false, accelerator: 'CmdOrCtrl+Alt+K'},
        {item: 'Separator'},
        {id: 'red', text: 'Red', icon: red},
        {item: 'Copy'},
      ]},
    ]}});
    expect('appMenu', await invoke('plugin:menu|set_as_app_menu', {rid: menu}), null);
    const flag = await invoke('plugin:menu|get', {rid: menu, kind: 'Menu', id: 'flag'});
    await stage('stage-app-menu');
    await waitFor(2);
    expect('appMenuChosen', chosen.slice(0, 2), ['ping', 'flag']);
    expect('flagChecked', await invoke('plugin:menu|is_checked', {rid: flag[0], kind: 'Check'}),
           true);

    // The window's own menu bar, changed after it is shown.
    const [own] = await invoke('plugin:menu|new', {kind: 'Menu', options: {items: [
      {text: 'Window things', items: [{id: 'own', text: 'Own', accelerator: 'CmdOrCtrl+Alt+J'}]},
    ]}});
    expect('windowMenu', await invoke('plugin:menu|set_as_window_menu', {rid: own}), null);
    const item = await invoke('plugin:menu|get', {rid: own, kind: 'Menu', id: 'own'});
    await invoke('plugin:menu|set_text', {rid: item[0], kind: 'MenuItem', text: 'Own, renamed'});
    await stage('stage-window-menu');
    await waitFor(3);
    expect('windowMenuChosen', chosen[2], 'own');
    expect('windowMenuText', await invoke('plugin:menu|text', {rid: item[0], kind: 'MenuItem'}),
           'Own, renamed');

    // A pop-up shows and answers at once; the driver closes it.
    expect('popup', await invoke('plugin:menu|popup',
        {rid: menu, kind: 'Menu', at: {Logical: {x: 40, y: 40}}}), null);
    await stage('stage-popup');
    // The driver closes the pop-up with Escape; no chooser may be open to take that key.
    for (let i = 0; i < 200; ++i) {
      if (await invoke('fs_read_file', {filePath: 'popup-closed'}).catch(() => null) !== null) break;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }

    // The native file choosers: the driver types a path into each, as a user would.
    const chooser = async (name, command, title) => {
      await stage(name);
      return invoke(command, {options: {title}});
    };
    const picked = await chooser('stage-open', 'plugin:dialog|open', 'Pick a note');
    expect('openPicked', typeof picked === 'string' && picked.endsWith('/picked.md'), true);
    const saved = await chooser('stage-save', 'plugin:dialog|save', 'Save a note');
    expect('savePath', typeof saved === 'string' && saved.endsWith('/saved.md'), true);
  } catch (error) {
    failures.push('threw: ' + String(error));
  }
  const verdict = {ok: failures.length === 0, failures, checks, chosen};
  document.getElementById('log').textContent = JSON.stringify(verdict, null, 2);
  await invoke('fs_write_file', {filePath: 'menus-verdict.json', content: JSON.stringify(verdict)});
  invoke('plugin:process|restart').catch(() => {});
})();
