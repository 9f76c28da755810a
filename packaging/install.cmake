# What `cmake --install` puts where, and the Debian package made of it.
# Every path is relative to the prefix, so a tree installed anywhere, or a
# package unpacked anywhere, finds its pieces from the executable.
include(GNUInstallDirs)

set(BRIVANE_EXTENSION_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/brivane-desktop)
file(RELATIVE_PATH _extension_from_bin /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${BRIVANE_EXTENSION_INSTALL_DIR})
target_compile_definitions(brivane_platform_gtk PRIVATE BRIVANE_EXTENSION_FROM_BIN="${_extension_from_bin}")

set(_id lol.brivane.app)
set(_doc ${CMAKE_INSTALL_DATADIR}/doc/brivane-desktop)

install(TARGETS brivane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# No OpenVR client library: SteamVR brings the one that matches it, and the
# wrist panel finds it through the OpenVR paths file.
install(TARGETS brivane_webext LIBRARY DESTINATION ${BRIVANE_EXTENSION_INSTALL_DIR})
foreach(size 16 32 48 64 128)
  install(FILES ${PROJECT_SOURCE_DIR}/icons/${size}x${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME ${_id}.png)
endforeach()
install(FILES ${CMAKE_CURRENT_LIST_DIR}/${_id}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(${CMAKE_CURRENT_LIST_DIR}/${_id}.metainfo.xml.in ${CMAKE_BINARY_DIR}/packaging/${_id}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/${_id}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright DESTINATION ${_doc})

# Debian wants the manual page and the changelog compressed, and the same
# bytes from every build.
find_program(GZIP gzip REQUIRED)
foreach(f brivane.1 changelog)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/${f}.gz
    COMMAND ${GZIP} -9 -n -c ${CMAKE_CURRENT_LIST_DIR}/${f} > ${CMAKE_BINARY_DIR}/packaging/${f}.gz
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/${f} VERBATIM)
endforeach()
add_custom_target(brivane_packaging_docs ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/brivane.1.gz ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/packaging/brivane.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz DESTINATION ${_doc})

# The package is made from the installed files alone; scripts/package builds
# the targets above first, so packaging need not build the tests and
# benchmarks too.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brivane-desktop)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Brivane)
set(CPACK_PACKAGE_CONTACT "Brivane <desktop@brivane.lol>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Brivane native companion")
set(CPACK_PACKAGE_DESCRIPTION "The desktop companion of Brivane, the French-language voice chat.
It shows the Brivane web application in a window of its own and adds what
a web page cannot do alone: push-to-talk, mute and deafen keys that work
while a game has the focus, activity detection reported to the service, an
always-on-top call window, a wrist panel in SteamVR, desktop notifications
and an optional TURN relay node.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://brivane.lol/)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
include(CPack)
