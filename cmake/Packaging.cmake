# Install layout and the Debian package (`cpack -G DEB` in a Release build folder).
#
# Everything lives in /opt/zelvora, the folder the program treats as its home (configuration, session,
# uploads beside the binary); the systemd unit goes to /lib/systemd/system. The bridge is shipped with
# the node_modules of bridge/ as installed in the source tree (`npm ci` there first), so the target host
# needs Node.js but no registry access. The emulator bridge is left out unless ZELVORA_PACKAGE_EMULATOR.
option(ZELVORA_PACKAGE_EMULATOR "Put the WhatsApp emulator bridge into the package" OFF)

# `cpack` installs what is built instead of building every target (tests included) first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

set(ZELVORA_PREFIX /opt/zelvora)
install(TARGETS zelvora RUNTIME DESTINATION ${ZELVORA_PREFIX})
if(ZELVORA_PACKAGE_EMULATOR AND TARGET zelvora-wa-emulator)
  install(TARGETS zelvora-wa-emulator RUNTIME DESTINATION ${ZELVORA_PREFIX})
endif()

install(FILES ${CMAKE_SOURCE_DIR}/bridge/index.js ${CMAKE_SOURCE_DIR}/bridge/package.json
              ${CMAKE_SOURCE_DIR}/bridge/package-lock.json DESTINATION ${ZELVORA_PREFIX}/bridge)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/bridge/lib DESTINATION ${ZELVORA_PREFIX}/bridge)
if(EXISTS ${CMAKE_SOURCE_DIR}/bridge/node_modules)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/bridge/node_modules DESTINATION ${ZELVORA_PREFIX}/bridge
          USE_SOURCE_PERMISSIONS PATTERN ".lock-stamp" EXCLUDE)
else()
  message(STATUS "bridge/node_modules is missing: the package's bridge will not run (npm ci in bridge/)")
endif()

# Dashboard templates and built assets: the dashboard and, in assets/api-docs, the API reference viewer
# (scripts/build-web.sh). Looked for when cpack runs, so building them after configuring is enough.
foreach(folder template assets)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/resources/${folder} DESTINATION ${ZELVORA_PREFIX}/resources OPTIONAL
          PATTERN ".build-stamp" EXCLUDE)
endforeach()
install(CODE "if(NOT EXISTS \"${CMAKE_SOURCE_DIR}/resources/assets/api-docs/swagger-ui-bundle.js\")
  message(WARNING \"resources/assets is incomplete: run scripts/build-web.sh before cpack\")
endif()")

install(FILES ${CMAKE_SOURCE_DIR}/deploy/config.package.yaml ${CMAKE_SOURCE_DIR}/deploy/config.mysql.example.yaml
              ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/docs/openapi.json
        DESTINATION ${ZELVORA_PREFIX} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES ${CMAKE_SOURCE_DIR}/deploy/zelvora.service DESTINATION /lib/systemd/system)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zelvora)
set(CPACK_PACKAGE_VENDOR "Zelvora")
set(CPACK_PACKAGE_CONTACT "Zelvora maintainers <root@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Self-hosted WhatsApp gateway (HTTP API, dashboard, bridge)")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # the shared libraries' packages, found by dpkg-shlibdeps
# libvips is opened at run time by the embedded image module, which dpkg-shlibdeps does not see.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, ca-certificates, tzdata, libvips42 (>= 8.14)")
# The bridge needs Node.js 20.19 or newer, newer than Debian 12 ships: postinst warns when it is missing.
# Voice notes and audio WhatsApp cannot play are converted with ffmpeg; without it those sends answer 400.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ffmpeg")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "nodejs (>= 20.19), mariadb-server")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/deploy/debian/postinst
                                       ${CMAKE_SOURCE_DIR}/deploy/debian/prerm ${CMAKE_SOURCE_DIR}/deploy/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
