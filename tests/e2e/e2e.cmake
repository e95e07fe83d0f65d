# End-to-end tests: real windows under Xvfb, and those whose display matters under a headless
# sway too, each in a private D-Bus session with a display server of its own. Labelled e2e so
# that the sanitizer pass can leave them out.
find_program(DBUS_RUN_SESSION dbus-run-session)
find_program(SWAY sway REQUIRED)
find_program(GRIM grim REQUIRED)

# The keyboard of the headless Wayland seat (tests/e2e/display.sh starts it), built from the
# protocols' descriptions.
pkg_check_modules(WAYLAND_KEYBOARD REQUIRED IMPORTED_TARGET wayland-client xkbcommon)
pkg_get_variable(WAYLAND_PROTOCOLS_DIR wayland-protocols pkgdatadir)
find_program(WAYLAND_SCANNER wayland-scanner REQUIRED)
set(_brindlex_protocols
  ${CMAKE_CURRENT_SOURCE_DIR}/e2e/wayland/virtual-keyboard-unstable-v1.xml
  ${WAYLAND_PROTOCOLS_DIR}/stable/xdg-shell/xdg-shell.xml
  ${WAYLAND_PROTOCOLS_DIR}/staging/xdg-activation/xdg-activation-v1.xml)
set(_brindlex_protocol_sources)
foreach(_xml IN LISTS _brindlex_protocols)
  get_filename_component(_stem ${_xml} NAME_WE)
  set(_out ${CMAKE_CURRENT_BINARY_DIR}/wayland-protocols/${_stem})
  add_custom_command(OUTPUT ${_out}-client-protocol.h ${_out}-protocol.c
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/wayland-protocols
    COMMAND ${WAYLAND_SCANNER} client-header ${_xml} ${_out}-client-protocol.h
    COMMAND ${WAYLAND_SCANNER} private-code ${_xml} ${_out}-protocol.c
    DEPENDS ${_xml} VERBATIM)
  list(APPEND _brindlex_protocol_sources ${_out}-client-protocol.h ${_out}-protocol.c)
endforeach()
add_executable(wayland_keyboard e2e/wayland/wayland_keyboard.cpp ${_brindlex_protocol_sources})
target_include_directories(wayland_keyboard PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/wayland-protocols)
target_link_libraries(wayland_keyboard PRIVATE PkgConfig::WAYLAND_KEYBOARD)

# A test under the wrapper, labelled e2e; with WAYLAND, the same test once more under sway,
# named NAME.wayland.
# The wrappers are spelled out here, as the function is called from other folders too.
function(brindlex_e2e_test name timeout)
  set(_command ${ARGN})
  list(REMOVE_ITEM _command WAYLAND)
  add_test(NAME ${name}
    COMMAND ${DBUS_RUN_SESSION} -- ${PROJECT_SOURCE_DIR}/scripts/with-xvfb ${_command})
  set_tests_properties(${name} PROPERTIES LABELS e2e TIMEOUT ${timeout}
    ENVIRONMENT "NO_AT_BRIDGE=1")
  if("WAYLAND" IN_LIST ARGN)
    add_test(NAME ${name}.wayland
      COMMAND ${DBUS_RUN_SESSION} -- ${PROJECT_SOURCE_DIR}/scripts/with-wayland ${_command})
    set_tests_properties(${name}.wayland PROPERTIES LABELS "e2e;wayland" TIMEOUT ${timeout}
      ENVIRONMENT "NO_AT_BRIDGE=1;BRINDLEX_WAYLAND_KEYBOARD=$<TARGET_FILE:wayland_keyboard>")
  endif()
endfunction()

# The real application, built with a test front-end in place of out/ (and any extra sources).
# The table's object is linked in directly, so it is the one embedded_asset_table() that the
# executable holds.
function(brindlex_e2e_app target folder)
  add_executable(${target} ${PROJECT_SOURCE_DIR}/src/main.cpp ${ARGN})
  brindlex_add_asset_table(${target} FOLDER ${folder} FUNCTION embedded_asset_table)
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:${target}_embedded_asset_table>)
  target_link_libraries(${target} PRIVATE brindlex_gtk)
endfunction()

# The GTK shell driven directly: bridge, events to three windows, a web site kept out,
# second launch.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
add_executable(webview_probe e2e/webview_probe.cpp)
target_link_libraries(webview_probe PRIVATE brindlex_gtk PkgConfig::HTTPLIB)
brindlex_e2e_test(e2e.webview_probe 120 WAYLAND $<TARGET_FILE:webview_probe>)
# The same, copied out of the build folder: no web extension is found, and every event and
# reply goes to the pages as scripts.
brindlex_e2e_test(e2e.webview_probe_as_scripts 120 ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run_as_scripts.sh
  $<TARGET_FILE:webview_probe>)

# The page boundary: frames refused, foreign navigations to the opener, downloads asked for,
# media for the application's pages only, web processes in the sandbox.
add_executable(page_boundary_probe e2e/page_boundary_probe.cpp e2e/mock_capture.cpp)
target_link_libraries(page_boundary_probe PRIVATE brindlex_gtk PkgConfig::HTTPLIB)
brindlex_e2e_test(e2e.page_boundary 120 $<TARGET_FILE:page_boundary_probe>)
# The same without the web extension: the boundary does not depend on it.
brindlex_e2e_test(e2e.page_boundary_as_scripts 120
  ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run_as_scripts.sh $<TARGET_FILE:page_boundary_probe>)

# Web views placed in a window by the page, and printing, through the real plugin layer.
add_executable(child_webview_probe e2e/child_webview_probe.cpp)
target_link_libraries(child_webview_probe PRIVATE brindlex_gtk PkgConfig::HTTPLIB)
brindlex_e2e_test(e2e.child_webviews 120 WAYLAND $<TARGET_FILE:child_webview_probe>)

if(COMMAND brindlex_add_asset_table)
  # Page calls, the plugins' permission set, links handed to the URL handler, process|exit.
  brindlex_e2e_app(brindlex_e2e tests/e2e/front)
  brindlex_e2e_test(e2e.app_page_calls 120 WAYLAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run_app_e2e.sh
    $<TARGET_FILE:brindlex_e2e>)
  # The same page with HOME unset and with HOME empty, as a service started with an empty
  # environment has it.
  foreach(mode no-home empty-home)
    brindlex_e2e_test(e2e.app_page_calls_${mode} 120
      ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run_app_e2e.sh $<TARGET_FILE:brindlex_e2e> ${mode})
  endforeach()

  # Secondary windows, Ctrl+Alt+N, and the terminal sessions of closed windows and of a quit,
  # with a front-end of their own.
  pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
  add_executable(x11_close_window e2e/x11_close_window.cpp)
  target_link_libraries(x11_close_window PRIVATE PkgConfig::X11)
  brindlex_e2e_app(brindlex_e2e_windows tests/e2e/front_windows e2e/mock_capture.cpp)
  brindlex_e2e_test(e2e.app_windows 180 WAYLAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run_windows_e2e.sh
    $<TARGET_FILE:brindlex_e2e_windows> $<TARGET_FILE:x11_close_window>
    ${CMAKE_BINARY_DIR}/e2e-screenshots)

  # Menus built by the page (the application's menu bar, a window's own, a pop-up, entries
  # chosen through their accelerators), the file choosers, and a restart.
  brindlex_e2e_app(brindlex_e2e_menus tests/e2e/front_menus)
  brindlex_e2e_test(e2e.app_menus 120 WAYLAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run_menus_e2e.sh
    $<TARGET_FILE:brindlex_e2e_menus>)

  # Pages served as HTML whatever their names (".htm", no extension): the policy holds on each.
  brindlex_e2e_app(brindlex_e2e_policy tests/e2e/front_policy)
  brindlex_e2e_test(e2e.app_page_policy 120 ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run_policy_e2e.sh
    $<TARGET_FILE:brindlex_e2e_policy>)

  # Keys go to the page before the menu bar: what the page keeps never reaches an accelerator.
  brindlex_e2e_app(brindlex_e2e_keys tests/e2e/front_keys)
  brindlex_e2e_test(e2e.app_keys 120 WAYLAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run_keys_e2e.sh
    $<TARGET_FILE:brindlex_e2e_keys>)

  # Output floods: bytes whole and in order, memory bounded, Ctrl+C, a second window served
  # meanwhile; a killed web process recovered.
  brindlex_e2e_app(brindlex_e2e_floods tests/e2e/front_floods)
  brindlex_e2e_test(e2e.app_floods 240 WAYLAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run_floods_e2e.sh
    $<TARGET_FILE:brindlex_e2e_floods>)

  # The application at the system's task limit (a pids cgroup): file work that gets no thread
  # is refused, everything else is still answered, and nothing ends the program. Skipped
  # without root or a pids controller.
  brindlex_e2e_app(brindlex_e2e_limits tests/e2e/front_limits)
  brindlex_e2e_test(e2e.app_task_limit 240 ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run_limits_e2e.sh
    $<TARGET_FILE:brindlex_e2e_limits>)
  set_tests_properties(e2e.app_task_limit PROPERTIES SKIP_RETURN_CODE 77)
endif()

# Without a display the application stops with the shell's build error.
add_test(NAME e2e.app_without_display
  COMMAND sh -c "env -u DISPLAY -u WAYLAND_DISPLAY \"$0\" 2>&1 >/dev/null; test $? -eq 1"
    $<TARGET_FILE:brindlex>)
set_tests_properties(e2e.app_without_display PROPERTIES LABELS e2e TIMEOUT 60
  PASS_REGULAR_EXPRESSION "^error while building brindlex desktop application: cannot open display: neither DISPLAY nor WAYLAND_DISPLAY is set\n$")
