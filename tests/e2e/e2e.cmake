# End-to-end tests: real windows under Xvfb, each in a private D-Bus session. Labelled e2e so
# that the sanitizer pass can leave them out.
find_program(XVFB_RUN xvfb-run)
find_program(DBUS_RUN_SESSION dbus-run-session)
set(BRINDLEX_E2E_WRAP ${DBUS_RUN_SESSION} -- ${XVFB_RUN} -a -s "-screen 0 1920x1080x24")

# The GTK shell driven directly: bridge, events to three windows, a web site kept out,
# second launch.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
add_executable(webview_probe e2e/webview_probe.cpp ${BRINDLEX_GTK_SOURCES})
target_link_libraries(webview_probe PRIVATE brindlex_core PkgConfig::GTK PkgConfig::HTTPLIB)
add_test(NAME e2e.webview_probe COMMAND ${BRINDLEX_E2E_WRAP} $<TARGET_FILE:webview_probe>)
set_tests_properties(e2e.webview_probe PROPERTIES LABELS e2e TIMEOUT 120
  ENVIRONMENT "NO_AT_BRIDGE=1")

# Web views placed in a window by the page, and printing, through the real plugin layer.
add_executable(child_webview_probe e2e/child_webview_probe.cpp ${BRINDLEX_GTK_SOURCES})
target_link_libraries(child_webview_probe PRIVATE brindlex_core PkgConfig::GTK PkgConfig::HTTPLIB)
add_test(NAME e2e.child_webviews COMMAND ${BRINDLEX_E2E_WRAP} $<TARGET_FILE:child_webview_probe>)
set_tests_properties(e2e.child_webviews PROPERTIES LABELS e2e TIMEOUT 120
  ENVIRONMENT "NO_AT_BRIDGE=1")

# The real application, built with the test front-end in place of out/. Its table's object is
# linked in directly, so it is the one embedded_asset_table() that the executable holds.
if(COMMAND brindlex_add_asset_table)
  add_executable(brindlex_e2e ${PROJECT_SOURCE_DIR}/src/main.cpp ${BRINDLEX_GTK_SOURCES})
  brindlex_add_asset_table(brindlex_e2e FOLDER tests/e2e/front FUNCTION embedded_asset_table)
  target_sources(brindlex_e2e PRIVATE $<TARGET_OBJECTS:brindlex_e2e_embedded_asset_table>)
  target_link_libraries(brindlex_e2e PRIVATE brindlex_core PkgConfig::GTK)
  add_test(NAME e2e.app_page_calls
    COMMAND ${BRINDLEX_E2E_WRAP} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run_app_e2e.sh
      $<TARGET_FILE:brindlex_e2e>)
  set_tests_properties(e2e.app_page_calls PROPERTIES LABELS e2e TIMEOUT 120
    ENVIRONMENT "NO_AT_BRIDGE=1")

  # Secondary windows, Ctrl+Alt+N, and the terminal sessions of closed windows and of a quit,
  # with a front-end of their own.
  pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
  add_executable(x11_close_window e2e/x11_close_window.cpp)
  target_link_libraries(x11_close_window PRIVATE PkgConfig::X11)
  add_executable(brindlex_e2e_windows ${PROJECT_SOURCE_DIR}/src/main.cpp e2e/mock_capture.cpp
    ${BRINDLEX_GTK_SOURCES})
  brindlex_add_asset_table(brindlex_e2e_windows FOLDER tests/e2e/front_windows
    FUNCTION embedded_asset_table)
  target_sources(brindlex_e2e_windows
    PRIVATE $<TARGET_OBJECTS:brindlex_e2e_windows_embedded_asset_table>)
  target_link_libraries(brindlex_e2e_windows PRIVATE brindlex_core PkgConfig::GTK)
  add_test(NAME e2e.app_windows
    COMMAND ${BRINDLEX_E2E_WRAP} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run_windows_e2e.sh
      $<TARGET_FILE:brindlex_e2e_windows> $<TARGET_FILE:x11_close_window>
      ${CMAKE_BINARY_DIR}/e2e-screenshots)
  set_tests_properties(e2e.app_windows PROPERTIES LABELS e2e TIMEOUT 180
    ENVIRONMENT "NO_AT_BRIDGE=1")
endif()

# Without a display the application stops with the shell's build error.
add_test(NAME e2e.app_without_display
  COMMAND sh -c "env -u DISPLAY -u WAYLAND_DISPLAY \"$0\" 2>&1 >/dev/null; test $? -eq 1"
    $<TARGET_FILE:brindlex>)
set_tests_properties(e2e.app_without_display PROPERTIES LABELS e2e TIMEOUT 60
  PASS_REGULAR_EXPRESSION "^error while building brindlex desktop application: cannot open display: \n$")

# Menus built by the page: the application's menu bar, a window's own, a pop-up, entries
# chosen through their accelerators.
if(COMMAND brindlex_add_asset_table)
  add_executable(brindlex_e2e_menus ${PROJECT_SOURCE_DIR}/src/main.cpp ${BRINDLEX_GTK_SOURCES})
  brindlex_add_asset_table(brindlex_e2e_menus FOLDER tests/e2e/front_menus
    FUNCTION embedded_asset_table)
  target_sources(brindlex_e2e_menus
    PRIVATE $<TARGET_OBJECTS:brindlex_e2e_menus_embedded_asset_table>)
  target_link_libraries(brindlex_e2e_menus PRIVATE brindlex_core PkgConfig::GTK)
  add_test(NAME e2e.app_menus
    COMMAND ${BRINDLEX_E2E_WRAP} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run_menus_e2e.sh
      $<TARGET_FILE:brindlex_e2e_menus>)
  set_tests_properties(e2e.app_menus PROPERTIES LABELS e2e TIMEOUT 120
    ENVIRONMENT "NO_AT_BRIDGE=1")
endif()
