# Fails when a C++ file below DIR is not as clang-format (CLANG_FORMAT) would write it; names
# the files and lines it would change.
file(GLOB_RECURSE _sources "${DIR}/*.cpp" "${DIR}/*.h")
list(SORT _sources)
execute_process(COMMAND "${CLANG_FORMAT}" --dry-run -Werror ${_sources}
  WORKING_DIRECTORY "${DIR}" RESULT_VARIABLE _result ERROR_VARIABLE _errors)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "not formatted (run clang-format -i on these files):\n${_errors}")
endif()
list(LENGTH _sources _count)
message(STATUS "${_count} files formatted")
