# Installation as Linux desktops expect, and the .deb built from it:
#   bin/                                   the five programs
#   share/man/man1/                        a manual page for each, compressed
#   share/doc/terrain-viewer/              copyright (the MIT licence) and changelog.gz
#   share/applications/terrain-viewer.desktop   menu entries: the viewer in the maps folder,
#   share/applications/terrain-fly.desktop      terrain-fly on the last place or the maps
#   share/icons/hicolor/128x128/apps/      its icon, drawn from the sample landscape
#   share/terrain-viewer/maps/             sample maps, generated at build time
# `cmake --install build --prefix P` and `cpack -G DEB` (run in build/) use it.
include(GNUInstallDirs)

# Who answers for the package: set TERRAIN_MAINTAINER to your own name and
# address when you build packages to hand out (example.org is reserved for
# examples and never delivers mail).
set(TERRAIN_MAINTAINER "The terrain-viewer authors <maintainers@example.org>" CACHE STRING
    "The .deb's maintainer, as Name <address>")

set(TERRAIN_MAPS_SUBDIR "${CMAKE_INSTALL_DATADIR}/terrain-viewer/maps")

# The sample maps the menu entry shows, made by the freshly built terrain-gen.
set(sample_maps "${CMAKE_BINARY_DIR}/share/maps/Heightmap.png" "${CMAKE_BINARY_DIR}/share/maps/Albedo.png")
add_custom_command(OUTPUT ${sample_maps}
  COMMAND terrain-gen --out "${CMAKE_BINARY_DIR}/share/maps"
  DEPENDS terrain-gen
  COMMENT "Making the sample maps to install")
add_custom_target(sample-maps ALL DEPENDS ${sample_maps})

install(TARGETS terrain-viewer terrain-fly terrain-render terrain-gen terrain-import RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES ${sample_maps} DESTINATION "${TERRAIN_MAPS_SUBDIR}")
install(FILES "${CMAKE_SOURCE_DIR}/data/terrain-viewer.png" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/128x128/apps")

# The menu entry and the manual pages name absolute paths, so they are
# written when installing, under the prefix of that installation (cmake
# --install --prefix P, or /usr in the .deb).
install(CODE "
  set(VERSION \"${PROJECT_VERSION}\")
  set(BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  set(MAPSDIR \"\${CMAKE_INSTALL_PREFIX}/${TERRAIN_MAPS_SUBDIR}\")
  set(staged \"${CMAKE_BINARY_DIR}/install\")
  foreach(entry terrain-viewer terrain-fly)
    configure_file(\"${CMAKE_SOURCE_DIR}/data/\${entry}.desktop.in\" \"\${staged}/\${entry}.desktop\" @ONLY)
    file(INSTALL \"\${staged}/\${entry}.desktop\"
         DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\")
  endforeach()
  foreach(page terrain-viewer terrain-fly terrain-render terrain-gen terrain-import)
    configure_file(\"${CMAKE_SOURCE_DIR}/man/\${page}.1\" \"\${staged}/\${page}.1\" @ONLY)
    file(REMOVE \"\${staged}/\${page}.1.gz\")
    execute_process(COMMAND gzip -9n \"\${staged}/\${page}.1\")
    file(INSTALL \"\${staged}/\${page}.1.gz\"
         DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1\")
  endforeach()
  set(SOURCE_DIR \"${CMAKE_SOURCE_DIR}\")
  set(STAGED \"\${staged}\")
  set(DOCDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATAROOTDIR}/doc/terrain-viewer\")
  set(MAINTAINER \"${TERRAIN_MAINTAINER}\")
  include(\"${CMAKE_SOURCE_DIR}/cmake/package-docs.cmake\")
")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME terrain-viewer)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "terrain viewer drawn in software, with its tools")
set(CPACK_PACKAGE_DESCRIPTION "Flies over a landscape given as a height map and a colour map (PNG),\n\
drawn in software by eight threads marching rays across the height field.\n\
Includes terrain-render (frames, flights and panoramas without a window),\n\
terrain-gen (sample landscapes), terrain-import (real elevation data to maps)\n\
and sample maps for the menu entry.")
set(CPACK_PACKAGE_CONTACT "${TERRAIN_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON)  # install(CODE) above then sees the real prefix
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # Depends computed from the binaries by dpkg-shlibdeps
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS ffmpeg)  # terrain-render's videos
include(CPack)
