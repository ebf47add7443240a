cmake_minimum_required(VERSION 3.25)
# The build's check of EMBERFALL_RELEASE_PUBLIC_KEYS (cmake/release_keys.cmake):
# each row a list, "|", and the keys it gives or REFUSED; "!" stands for ";".
set(a "gbIkpfXjZxMXgMvt9kr5/+rw0a9aQlFfOyP4GqiU5+s=")
set(b "21YVNpvxv5ZGTrsYsHT0oGTazbcHV+R/bX0QQQPavJY=")
set(rows
  "|"
  "${a}|${a}"
  "${a}!${b}|${a}!${b}"
  " ${a} , ${b} |${a}!${b}"
  "${a}!|REFUSED"
  "${a}!!${b}|REFUSED"
  "${a} ${b}|REFUSED"
  "not-a-key|REFUSED"
  "eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eA==|REFUSED"
  "gbIkpfXjZxMXgMvt9kr5/+rw0a9aQlFfOyP4GqiU5+t=|REFUSED")
foreach(row IN LISTS rows)
  string(FIND "${row}" "|" bar)
  string(SUBSTRING "${row}" 0 ${bar} given)
  math(EXPR after "${bar} + 1")
  string(SUBSTRING "${row}" ${after} -1 expected)
  string(REPLACE "!" ";" given "${given}")
  string(REPLACE "!" ";" expected "${expected}")
  execute_process(COMMAND ${CMAKE_COMMAND} "-DKEYS=${given}" -P ${SOURCE_DIR}/cmake/release_keys.cmake
                  RESULT_VARIABLE status ERROR_VARIABLE printed OUTPUT_QUIET)
  string(STRIP "${printed}" printed)
  if(NOT status EQUAL 0)
    set(printed "REFUSED")
  endif()
  if(NOT printed STREQUAL expected)
    message(SEND_ERROR "\"${given}\" gave \"${printed}\", not \"${expected}\"")
  endif()
endforeach()
