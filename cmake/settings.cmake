# Deployment settings, compiled into the program. A release build against the
# real service keeps the defaults; test and demo builds point the service host
# at the local stand-in service and add a certificate trusted for it.
set(BRIVANE_SERVICE_HOST "brivane.lol" CACHE STRING "Host of the service origin (https, no port)")
# The two sign-in provider settings are placeholders: the deployment sets
# the provider's real label and development domain.
set(BRIVANE_AUTH_PROVIDER_LABEL "signin-provider" CACHE STRING "Label of the hosted sign-in provider's front-end hosts under the service host")
set(BRIVANE_AUTH_DEV_SUFFIX ".signin-provider.invalid" CACHE STRING "Domain of the sign-in provider's development instances, with its leading dot")
set(BRIVANE_PRESENCE_TOKEN_PREFIX "brivpt_" CACHE STRING "Prefix of presence tokens: seven characters, a-z or _")
include(${CMAKE_CURRENT_LIST_DIR}/token_prefix.cmake)
brivane_check_token_prefix("${BRIVANE_PRESENCE_TOKEN_PREFIX}")
option(BRIVANE_DEV_CERT "Trust a locally generated certificate for the service host (tests and demo only)" OFF)

set(BRIVANE_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
set(BRIVANE_DEV_CERT_PEM "")
if(BRIVANE_DEV_CERT)
  set(_cert ${CMAKE_BINARY_DIR}/devcert/cert.pem)
  set(_key ${CMAKE_BINARY_DIR}/devcert/key.pem)
  if(NOT EXISTS ${_cert})
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/devcert)
    set(_san "DNS:${BRIVANE_SERVICE_HOST},DNS:*.${BRIVANE_SERVICE_HOST},DNS:*.auth.${BRIVANE_SERVICE_HOST},IP:127.0.0.1,IP:::1")
    execute_process(
      COMMAND openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes
              -days 3650 -subj "/CN=${BRIVANE_SERVICE_HOST}" -addext "subjectAltName=${_san}"
              -keyout ${_key} -out ${_cert}
      RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_QUIET)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "could not create the development certificate")
    endif()
  endif()
  file(READ ${_cert} BRIVANE_DEV_CERT_PEM)
  set(BRIVANE_DEV_CERT_FILE ${_cert})
  set(BRIVANE_DEV_KEY_FILE ${_key})
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in ${BRIVANE_GENERATED_DIR}/brivane/build_settings.h @ONLY)

# brivane_embed(<target> <symbol> <root folder> <files relative to it...>):
# compiles the files, zlib-compressed, into <target> as an AssetBundle.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
function(brivane_embed target symbol root)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${symbol}.cpp)
  set(deps)
  foreach(f ${ARGN})
    list(APPEND deps ${root}/${f})
  endforeach()
  add_custom_command(OUTPUT ${out}
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/embed_assets.py ${out} ${symbol} ${root} ${ARGN}
    DEPENDS ${deps} ${PROJECT_SOURCE_DIR}/cmake/embed_assets.py
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
