# The release key list of EMBERFALL_RELEASE_PUBLIC_KEYS, checked: a malformed
# key would make every release refuse, so the build stops instead. 32 bytes
# are 43 base64 letters, the last one holding two zero bits, and "=". Keys
# are separated by ";" or ","; out gets them with ";" between.
function(emberfall_release_key_list text out)
  set(keys "")
  if(NOT text STREQUAL "")
    string(REPLACE "," ";" entries "${text}")
    foreach(key IN LISTS entries)
      string(STRIP "${key}" key)
      string(LENGTH "${key}" key_length)
      if(NOT key_length EQUAL 44 OR NOT key MATCHES "^[A-Za-z0-9+/]+[AEIMQUYcgkosw048]=$")
        message(FATAL_ERROR "EMBERFALL_RELEASE_PUBLIC_KEYS holds \"${key}\", which is not the base64 of a "
                            "32-byte Ed25519 public key: \"${text}\"")
      endif()
      string(APPEND keys "${key};")
    endforeach()
    string(REGEX REPLACE ";$" "" keys "${keys}")
  endif()
  set(${out} "${keys}" PARENT_SCOPE)
endfunction()

# Run as a script (cmake -DKEYS=... -P release_keys.cmake): prints the list.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  emberfall_release_key_list("${KEYS}" checked)
  message("${checked}")
endif()
