# Tests of what a user installs: the command line, the desktop entry and metainfo under their
# validators, and the Debian package installed into a scratch root and started.
find_program(DESKTOP_FILE_VALIDATE desktop-file-validate REQUIRED)
find_program(APPSTREAMCLI appstreamcli REQUIRED)
add_test(NAME package.desktop_entry_validates
  COMMAND ${DESKTOP_FILE_VALIDATE} ${BRINDLEX_DESKTOP_FILE})
add_test(NAME package.metainfo_validates
  COMMAND ${APPSTREAMCLI} validate --no-net --pedantic ${BRINDLEX_METAINFO_FILE})
set_tests_properties(package.desktop_entry_validates package.metainfo_validates
  PROPERTIES LABELS package)

# The command line: name, exit code and the start of what is printed, per case.
set(_brindlex_cli_cases
  "version|--version|0|^Brindlex ${BRINDLEX_VERSION}\n"
  "help|--help|0|^Usage: brindlex \\[--help\\] \\[--version\\]\n"
  "unknown_option|--verbose|2|^brindlex: unknown option '--verbose'\nUsage: brindlex"
  "short_option|-v|2|^brindlex: unknown option '-v'\n"
  "argument|notes.md|2|^brindlex: unexpected argument 'notes.md'\n"
  "two_options|--help --version|2|^brindlex: --help and --version are used alone\n")
foreach(_brindlex_case IN LISTS _brindlex_cli_cases)
  string(REPLACE "|" ";" _brindlex_case "${_brindlex_case}")
  list(GET _brindlex_case 0 _name)
  list(GET _brindlex_case 1 _arguments)
  list(GET _brindlex_case 2 _code)
  list(GET _brindlex_case 3 _expected)
  # Without a display: an option is answered before the shell would need one.
  add_test(NAME package.command_line.${_name}
    COMMAND sh -c "env -u DISPLAY -u WAYLAND_DISPLAY \"$0\" ${_arguments} 2>&1; echo exit $?"
      $<TARGET_FILE:brindlex>)
  set_tests_properties(package.command_line.${_name} PROPERTIES LABELS package TIMEOUT 30
    PASS_REGULAR_EXPRESSION "${_expected}.*exit ${_code}\n$")
endforeach()

# A display that does not answer is named in the message.
add_test(NAME package.unreachable_display_is_named
  COMMAND sh -c "env -u WAYLAND_DISPLAY DISPLAY=:9876 \"$0\" 2>&1 >/dev/null; echo exit $?"
    $<TARGET_FILE:brindlex>)
set_tests_properties(package.unreachable_display_is_named PROPERTIES LABELS package TIMEOUT 30
  PASS_REGULAR_EXPRESSION "cannot open display: DISPLAY=:9876\nexit 1\n$")

# The .deb built, checked, unpacked and its program started. Left out of the sanitizer pass
# with the other tests that start the whole application.
find_program(LINTIAN lintian REQUIRED)
find_program(DBUS_RUN_SESSION dbus-run-session REQUIRED)
add_test(NAME e2e.installed_package
  COMMAND ${DBUS_RUN_SESSION} -- ${PROJECT_SOURCE_DIR}/scripts/with-xvfb
    ${PROJECT_SOURCE_DIR}/tests/package/run_installed_test.sh ${CMAKE_BINARY_DIR})
set_tests_properties(e2e.installed_package PROPERTIES LABELS "e2e;package" TIMEOUT 300
  ENVIRONMENT "NO_AT_BRIDGE=1")

# The page's localStorage across a renamed executable, and the move of WebKit's earlier
# default folder.
if(COMMAND brindlex_e2e_app)
  brindlex_e2e_app(brindlex_e2e_storage tests/e2e/front_storage)
  add_test(NAME e2e.app_storage
    COMMAND ${DBUS_RUN_SESSION} -- ${PROJECT_SOURCE_DIR}/scripts/with-xvfb
      ${PROJECT_SOURCE_DIR}/tests/e2e/run_storage_e2e.sh $<TARGET_FILE:brindlex_e2e_storage>)
  set_tests_properties(e2e.app_storage PROPERTIES LABELS e2e TIMEOUT 300
    ENVIRONMENT "NO_AT_BRIDGE=1")
endif()

# A second launch presents the running window, under X11 and Wayland.
brindlex_e2e_test(e2e.second_launch_presents 120 WAYLAND
  ${PROJECT_SOURCE_DIR}/tests/e2e/run_second_launch_e2e.sh $<TARGET_FILE:brindlex>)

# Two real builds of different versions of a program that updates itself as the application
# does: the updater test installs the newer one over a running copy of the older one.
if(TARGET integration_tests)
  foreach(_brindlex_probe IN ITEMS "old;1.1.12" "new;2.0.0")
    list(GET _brindlex_probe 0 _brindlex_probe_name)
    list(GET _brindlex_probe 1 _brindlex_probe_version)
    add_executable(updater_probe_${_brindlex_probe_name}
      ${PROJECT_SOURCE_DIR}/tests/integration/plugins/updater_probe.cpp)
    target_compile_definitions(updater_probe_${_brindlex_probe_name} PRIVATE
      BRINDLEX_PROBE_VERSION="${_brindlex_probe_version}")
    target_link_libraries(updater_probe_${_brindlex_probe_name} PRIVATE brindlex_core)
    add_dependencies(integration_tests updater_probe_${_brindlex_probe_name})
  endforeach()
  target_compile_definitions(integration_tests PRIVATE
    BRINDLEX_UPDATER=$<BOOL:${BRINDLEX_UPDATER}>
    BRINDLEX_UPDATER_PROBE_OLD="$<TARGET_FILE:updater_probe_old>"
    BRINDLEX_UPDATER_PROBE_NEW="$<TARGET_FILE:updater_probe_new>")
endif()

# The application's menu bar: mnemonics and accelerators, with a screenshot of File, under
# X11 and Wayland.
brindlex_e2e_test(e2e.app_menu_bar 180 WAYLAND
  ${PROJECT_SOURCE_DIR}/tests/e2e/run_app_menu_e2e.sh $<TARGET_FILE:brindlex>
  ${CMAKE_BINARY_DIR}/e2e-screenshots)
