# Build steps of our own, included by the root CMakeLists.txt once brindlex_core exists: the
# settings compiled in from config/, the asset packer, and the asset tables packed from the
# front-end folder and from the tests' fixture folders.

# The compiled settings: config/settings.cmake, written into a generated header that only
# brindlex_core sees. CMake re-runs when the settings, the public key or the icon change.
include(${PROJECT_SOURCE_DIR}/config/settings.cmake)
list(JOIN BRINDLEX_CONTENT_SECURITY_POLICY "; " BRINDLEX_CSP_TEXT)
set(_brindlex_key_file ${PROJECT_SOURCE_DIR}/config/${BRINDLEX_UPDATER_PUBLIC_KEY_FILE})
set(_brindlex_icon_file ${PROJECT_SOURCE_DIR}/icons/32x32.rgba)
file(READ ${_brindlex_key_file} BRINDLEX_UPDATER_PUBLIC_KEY_TEXT)
file(READ ${_brindlex_icon_file} _brindlex_icon HEX)
string(LENGTH "${_brindlex_icon}" _brindlex_icon_length)
if(NOT _brindlex_icon_length EQUAL 8192)
  message(FATAL_ERROR "icons/32x32.rgba must hold 32 x 32 RGBA pixels (4096 bytes)")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," BRINDLEX_ICON_BYTES "${_brindlex_icon}")
foreach(_brindlex_value IN ITEMS BRINDLEX_PRODUCT_NAME BRINDLEX_VERSION BRINDLEX_IDENTIFIER
    BRINDLEX_AUTHORS BRINDLEX_DESCRIPTION BRINDLEX_PACKAGE_NAME BRINDLEX_WEBSITE BRINDLEX_COPYRIGHT
    BRINDLEX_PAGE_SCHEME
    BRINDLEX_CSP_TEXT BRINDLEX_UPDATE_ENDPOINT BRINDLEX_UPDATER_PUBLIC_KEY_TEXT BRINDLEX_DEV_URL
    BRINDLEX_FRONTEND_DIR)
  if("${${_brindlex_value}}" MATCHES "\\)brindlex\"")
    message(FATAL_ERROR "${_brindlex_value} must not contain )brindlex\"")
  endif()
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${_brindlex_key_file} ${_brindlex_icon_file})
configure_file(${PROJECT_SOURCE_DIR}/config/settings.h.in
  ${CMAKE_BINARY_DIR}/generated/brindlex_settings.h @ONLY)
target_include_directories(brindlex_core PRIVATE ${CMAKE_BINARY_DIR}/generated)

# The packer is a build tool: it runs at every change of a packed folder, so it is built
# without the sanitizers of a sanitizer build.
add_executable(brindlex_asset_packer ${PROJECT_SOURCE_DIR}/tools/asset_packer.cpp)
target_include_directories(brindlex_asset_packer PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(brindlex_asset_packer PRIVATE
  PkgConfig::BROTLI PkgConfig::CRYPTO Threads::Threads)
if(BRINDLEX_SANITIZE)
  target_compile_options(brindlex_asset_packer PRIVATE -fno-sanitize=all)
  target_link_options(brindlex_asset_packer PRIVATE -fno-sanitize=all)
endif()

# brindlex_add_asset_table(<target> FOLDER <dir> FUNCTION <name>)
# Packs every file below <dir> (relative to the source folder, or absolute) into a static
# library that defines `const brindlex::AssetTable& <name>()` (in namespace brindlex unless
# <name> is qualified) and links it into <target>. The table is packed again whenever a file
# in the folder changes, appears or goes.
function(brindlex_add_asset_table target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "FOLDER;FUNCTION" "")
  if(NOT ARG_FOLDER OR NOT ARG_FUNCTION OR ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "usage: brindlex_add_asset_table(<target> FOLDER <dir> FUNCTION <name>)")
  endif()
  get_filename_component(folder "${ARG_FOLDER}" ABSOLUTE BASE_DIR "${PROJECT_SOURCE_DIR}")
  if(NOT IS_DIRECTORY "${folder}")
    message(FATAL_ERROR "asset folder ${folder} does not exist")
  endif()
  string(MAKE_C_IDENTIFIER "${target}_${ARG_FUNCTION}" name)
  set(dir ${CMAKE_BINARY_DIR}/generated/assets/${name})
  file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${folder}/*")
  # The list itself is a dependency (rewritten only when it changes), so that a file that goes
  # away packs the table again too.
  list(JOIN files "\n" file_list)
  set(written "")
  if(EXISTS ${dir}/files.txt)
    file(READ ${dir}/files.txt written)
  endif()
  if(NOT written STREQUAL file_list OR NOT EXISTS ${dir}/files.txt)
    file(WRITE ${dir}/files.txt "${file_list}")
  endif()
  add_custom_command(
    OUTPUT ${dir}/table.cpp ${dir}/bodies.br
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND brindlex_asset_packer ${folder} ${ARG_FUNCTION} ${dir}/table.cpp ${dir}/bodies.br
    DEPENDS brindlex_asset_packer ${files} ${dir}/files.txt
    COMMENT "Packing ${ARG_FOLDER} as ${ARG_FUNCTION}()"
    VERBATIM)
  add_library(${name} STATIC ${dir}/table.cpp)
  # The table's source embeds the bodies with .incbin, which the compiler's own dependency
  # scan does not see.
  set_source_files_properties(${dir}/table.cpp PROPERTIES OBJECT_DEPENDS ${dir}/bodies.br)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PRIVATE ${name})
endfunction()

brindlex_add_asset_table(brindlex_core FOLDER "${BRINDLEX_FRONTEND_DIR}"
  FUNCTION embedded_asset_table)

# The repository's out/ holds a stand-in page until the web application's build is dropped in;
# its index.html carries a marker, so that a build or a package made with it says so, once.
get_filename_component(_brindlex_frontend "${BRINDLEX_FRONTEND_DIR}" ABSOLUTE
  BASE_DIR "${PROJECT_SOURCE_DIR}")
set(BRINDLEX_FRONTEND_IS_STAND_IN OFF)
if(EXISTS "${_brindlex_frontend}/index.html")
  file(STRINGS "${_brindlex_frontend}/index.html" _brindlex_stand_in
    REGEX "<meta name=\"brindlex-stand-in\"" LIMIT_COUNT 1)
  if(_brindlex_stand_in)
    set(BRINDLEX_FRONTEND_IS_STAND_IN ON)
  endif()
endif()
set(BRINDLEX_STAND_IN_NOTICE "Front-end: the stand-in page of ${BRINDLEX_FRONTEND_DIR}/, not the web application (set BRINDLEX_FRONTEND_DIR to its build)")
if(BRINDLEX_FRONTEND_IS_STAND_IN)
  message(STATUS "${BRINDLEX_STAND_IN_NOTICE}")
endif()

# The tests and benchmarks are defined after this file; their tables are added once the
# whole tree has been read.
function(_brindlex_add_test_asset_tables)
  if(TARGET unit_tests)
    brindlex_add_asset_table(unit_tests FOLDER tests/fixtures/assets FUNCTION fixture_asset_table)
  endif()
  if(TARGET assets_bench)
    set(bench_folder ${CMAKE_BINARY_DIR}/bench/asset-sizes)
    if(NOT IS_DIRECTORY ${bench_folder})
      execute_process(
        COMMAND ${PROJECT_SOURCE_DIR}/bench/make_frontend.sh sizes ${bench_folder}
        RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR "bench/make_frontend.sh failed")
      endif()
    endif()
    brindlex_add_asset_table(assets_bench FOLDER ${bench_folder} FUNCTION bench_asset_table)
  endif()
endfunction()
cmake_language(DEFER CALL _brindlex_add_test_asset_tables)
