# Warnings for our own targets only; third-party headers come in as SYSTEM.
function(emberfall_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
  if(EMBERFALL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
