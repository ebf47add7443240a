# Warnings for our own targets only; third-party headers come in as SYSTEM.
function(emberfall_warnings target)
  # GCC 12 pairs asio's coroutine-frame operator new with the global one
  # after inlining and reports a mismatch that is not there.
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wno-missing-field-initializers
    $<$<COMPILE_LANGUAGE:CXX>:-Wno-mismatched-new-delete>)
  if(EMBERFALL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
