# Runs each replay binary over its folder of kept inputs: cmake -DREPLAYS=name=exe;...
# -DREGRESSIONS=dir -P replay.cmake. Fails when any binary fails (a crash, a sanitizer
# report or a wrong answer).
set(failed "")
foreach(pair IN LISTS REPLAYS)
  string(FIND "${pair}" "=" eq)
  string(SUBSTRING "${pair}" 0 ${eq} name)
  math(EXPR start "${eq} + 1")
  string(SUBSTRING "${pair}" ${start} -1 exe)
  execute_process(COMMAND ${exe} ${REGRESSIONS}/${name} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    list(APPEND failed "${name} (${rc})")
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "replays failed: ${failed}")
endif()
