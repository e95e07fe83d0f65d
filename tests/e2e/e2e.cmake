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
