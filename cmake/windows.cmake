# The Windows build. asio and nlohmann-json are header-only and Debian ships
# no mingw build of them: the Linux packages' headers serve, seen through a
# folder that holds links to them only (never the whole /usr/include).
set(_host ${CMAKE_BINARY_DIR}/host-include)
file(MAKE_DIRECTORY ${_host})
foreach(h asio asio.hpp nlohmann)
  if(NOT EXISTS ${_host}/${h})
    file(CREATE_LINK /usr/include/${h} ${_host}/${h} SYMBOLIC)
  endif()
endforeach()
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_host})

# Windows 10 and later; the Win32 headers without their min and max macros.
add_compile_definitions(_WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)

# Each test binary runs under Wine, through the runner that gives it a
# prefix, a wineserver and a network of its own.
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/wine-run)
