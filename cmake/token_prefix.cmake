# The presence token prefix is seven characters, each an ASCII lower-case
# letter or an underscore; any other value stops the build. Run as a script
# (cmake -DBRIVANE_PRESENCE_TOKEN_PREFIX=... -P token_prefix.cmake) it checks
# that one value.
function(brivane_check_token_prefix value)
  string(LENGTH "${value}" _length)
  if(NOT _length EQUAL 7 OR NOT "${value}" MATCHES "^[a-z_]+$")
    message(FATAL_ERROR
      "BRIVANE_PRESENCE_TOKEN_PREFIX is \"${value}\": it must be seven characters, "
      "each a-z or _. A build folder that cached an older value takes the "
      "default again with: cmake -U BRIVANE_PRESENCE_TOKEN_PREFIX <build folder>")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  brivane_check_token_prefix("${BRIVANE_PRESENCE_TOKEN_PREFIX}")
endif()
