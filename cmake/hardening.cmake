# Hardened code for every build that players could run (release and what the
# test command builds alike), so that checking the ci program checks the
# release flags. Sanitized and fuzzed builds bring their own instrumentation
# and keep their flags as they are.
string(FIND "${CMAKE_CXX_FLAGS} ${CMAKE_C_FLAGS}" "-fsanitize" emberfall_sanitized)
if(emberfall_sanitized EQUAL -1)
  set(emberfall_hardening_default ON)
else()
  set(emberfall_hardening_default OFF)
endif()
option(EMBERFALL_HARDENING
  "PIE, full RELRO, stack protector, _FORTIFY_SOURCE=3 and a non-executable stack"
  ${emberfall_hardening_default})

if(EMBERFALL_HARDENING)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES C CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  add_compile_options(-fstack-protector-strong -fstack-clash-protection -fcf-protection)
  # glibc's fortified functions need the optimiser; a plain Debug build warns
  # (an error with -Werror) instead of fortifying.
  add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=3>")
  add_link_options(LINKER:-z,relro LINKER:-z,now LINKER:-z,noexecstack)
endif()
