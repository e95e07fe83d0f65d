# Installing the application and packaging it: the executable, its desktop entry, AppStream
# metainfo, hicolor icons, manual page and copyright file under the GNU folders, and a Debian package
# through CPack (`cpack -G DEB` in the build folder). Included by the root CMakeLists.txt once
# the brindlex target exists.
include(GNUInstallDirs)

set(_brindlex_packaging ${PROJECT_SOURCE_DIR}/packaging)
set(_brindlex_generated ${CMAKE_BINARY_DIR}/packaging)
configure_file(${_brindlex_packaging}/com.brindlex.app.desktop.in
  ${_brindlex_generated}/${BRINDLEX_IDENTIFIER}.desktop @ONLY)
configure_file(${_brindlex_packaging}/com.brindlex.app.metainfo.xml.in
  ${_brindlex_generated}/${BRINDLEX_IDENTIFIER}.metainfo.xml @ONLY)
set(BRINDLEX_DESKTOP_FILE ${_brindlex_generated}/${BRINDLEX_IDENTIFIER}.desktop)
set(BRINDLEX_METAINFO_FILE ${_brindlex_generated}/${BRINDLEX_IDENTIFIER}.metainfo.xml)

install(TARGETS brindlex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS brindlex_page_events LIBRARY DESTINATION ${BRINDLEX_WEB_EXTENSION_DIR})
install(FILES ${BRINDLEX_DESKTOP_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${BRINDLEX_METAINFO_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Icons: the configured files at their own sizes, and the sizes that icons/make-icons.sh
# draws besides them, each under its pixel size.
foreach(_brindlex_icon IN ITEMS 16x16 24x24 32x32 48x48 64x64 128x128 128x128@2x 512x512)
  set(_brindlex_size ${_brindlex_icon})
  if(_brindlex_icon STREQUAL "128x128@2x")
    set(_brindlex_size 256x256)
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/icons/${_brindlex_icon}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_brindlex_size}/apps
    RENAME ${BRINDLEX_IDENTIFIER}.png)
endforeach()

# Debian's place for the copyright file, and the changelog that a native package carries.
set(_brindlex_docdir ${CMAKE_INSTALL_DATADIR}/doc/${BRINDLEX_PACKAGE_NAME})
configure_file(${_brindlex_packaging}/copyright.in ${_brindlex_generated}/copyright @ONLY)
install(FILES ${_brindlex_generated}/copyright DESTINATION ${_brindlex_docdir})
find_program(GZIP_PROGRAM gzip)
if(GZIP_PROGRAM)
  configure_file(${_brindlex_packaging}/changelog.in ${_brindlex_generated}/changelog @ONLY)
  add_custom_command(OUTPUT ${_brindlex_generated}/changelog.gz
    COMMAND ${GZIP_PROGRAM} -9 -n -c ${_brindlex_generated}/changelog > ${_brindlex_generated}/changelog.gz
    DEPENDS ${_brindlex_generated}/changelog
    VERBATIM)
  add_custom_target(brindlex_changelog ALL DEPENDS ${_brindlex_generated}/changelog.gz)
  install(FILES ${_brindlex_generated}/changelog.gz DESTINATION ${_brindlex_docdir})
  # The manual page, compressed as Debian keeps them.
  configure_file(${_brindlex_packaging}/brindlex.1.in ${_brindlex_generated}/brindlex.1 @ONLY)
  add_custom_command(OUTPUT ${_brindlex_generated}/brindlex.1.gz
    COMMAND ${GZIP_PROGRAM} -9 -n -c ${_brindlex_generated}/brindlex.1 > ${_brindlex_generated}/brindlex.1.gz
    DEPENDS ${_brindlex_generated}/brindlex.1
    VERBATIM)
  add_custom_target(brindlex_manual_page ALL DEPENDS ${_brindlex_generated}/brindlex.1.gz)
  install(FILES ${_brindlex_generated}/brindlex.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# Distributions whose packages bring the updates build without the self-updater: a check
# then reports no update and nothing is ever downloaded or installed.
option(BRINDLEX_UPDATER "Build the self-updater (off for distribution packages)" ON)
set_source_files_properties(${PROJECT_SOURCE_DIR}/src/plugins/updater.cpp PROPERTIES
  COMPILE_DEFINITIONS BRINDLEX_UPDATER=$<BOOL:${BRINDLEX_UPDATER}>)

# The Debian package: its name, version and maintainer from the compiled settings, release
# and epoch left to CPack, library dependencies from dpkg-shlibdeps, and Recommends for the
# programs the commands run (search, ports, links) and for a Secret Service.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${BRINDLEX_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${BRINDLEX_VERSION})
set(CPACK_PACKAGE_VENDOR "The Brindlex desktop team")
set(CPACK_PACKAGE_CONTACT "${BRINDLEX_AUTHORS}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Brindlex workspace as a desktop application")
set(CPACK_PACKAGE_DESCRIPTION
  "Brindlex desktop runs the Brindlex workspace in a window of its own: notes\n"
  "in a vault on disk, terminal sessions, the agent and the local servers of a\n"
  "project, side by side.")
list(JOIN CPACK_PACKAGE_DESCRIPTION "" CPACK_PACKAGE_DESCRIPTION)
set(CPACK_PACKAGE_HOMEPAGE_URL "${BRINDLEX_WEBSITE}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ripgrep, lsof, xdg-utils, gnome-keyring | keepassxc")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# A package of the stand-in page says so when it is made.
if(BRINDLEX_FRONTEND_IS_STAND_IN)
  file(WRITE ${_brindlex_generated}/cpack_project.cmake
    "message(STATUS [==[${BRINDLEX_STAND_IN_NOTICE}]==])\n")
else()
  file(WRITE ${_brindlex_generated}/cpack_project.cmake "")
endif()
set(CPACK_PROJECT_CONFIG_FILE ${_brindlex_generated}/cpack_project.cmake)
include(CPack)

if(BRINDLEX_BUILD_TESTS)
  include(${PROJECT_SOURCE_DIR}/tests/package/package.cmake)
endif()
