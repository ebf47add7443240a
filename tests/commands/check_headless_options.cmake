# Fails when an option emberfall-headless takes (as its usage line lists
# them) has no entry of its own in docs/headless-host.md. HEADLESS: the
# program; SOURCE_DIR: the tree.
execute_process(COMMAND ${HEADLESS} --no-such-option ERROR_VARIABLE usage RESULT_VARIABLE status)
if(NOT status EQUAL 2)
  message(FATAL_ERROR "emberfall-headless did not refuse an unknown option (${status}): ${usage}")
endif()
string(FIND "${usage}" "usage:" at)
string(SUBSTRING "${usage}" ${at} -1 usage_line)
# Brackets would split the list's items wrongly.
string(REGEX REPLACE "[][]" " " usage_line "${usage_line}")
string(REGEX MATCHALL "--[a-z-]+" options "${usage_line}")
if(NOT options)
  message(FATAL_ERROR "no options in the usage: ${usage}")
endif()
file(READ ${SOURCE_DIR}/docs/headless-host.md documented)
foreach(option IN LISTS options)
  string(FIND "${documented}" "\n- `${option}`: " at)
  if(at EQUAL -1)
    message(FATAL_ERROR "docs/headless-host.md says nothing of ${option}")
  endif()
endforeach()
