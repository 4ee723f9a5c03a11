# The logo's build products and the Debian package.
#
# One SVG (ui/src/frame/logo.svg) is the logo everywhere: the page inlines it, and here it becomes
# the hicolor icons and the PNG set compiled into the executable for the window icon. `cpack`
# (make package) packs the installed tree into tarvolink_<version>_<arch>.deb; the copy of the
# executable in the package is stamped with the installer kind DEB.
#
# Included from the top-level CMakeLists.txt after the targets are defined: it adds to the page's
# build command and to the executable's sources, which only works in the same directory scope.

set(TARVO_PACKAGE_MAINTAINER "${TARVO_MAKER} <desktop@tarvo.dev>" CACHE STRING
  "Maintainer field of the Debian package")
set(TARVO_SCREENSHOT_BASE_URL "${TARVO_WEB_ORIGIN}/desktop/screenshots" CACHE STRING
  "Where the web site publishes docs/screenshots, for the AppStream metainfo")

include(${CMAKE_SOURCE_DIR}/cmake/logo.cmake)
set(TARVO_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)
set(TARVO_ICON_SIZES 16 24 32 48 64 128 256)

# The page inlines the logo, so a new logo rebuilds the page.
add_custom_command(OUTPUT ${UI_OUT}/index.html APPEND DEPENDS ${TARVO_LOGO_SVG})

tarvo_render_logo(icon_pngs ${TARVO_ICON_SIZES})

list(JOIN icon_pngs "," icon_pngs_arg)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/generated/window_icon_pngs.cpp
  COMMAND ${CMAKE_COMMAND} -DPNGS=${icon_pngs_arg} -DOUT=${CMAKE_BINARY_DIR}/generated/window_icon_pngs.cpp
          -P ${TARVO_PACKAGING_DIR}/embed_pngs.cmake
  DEPENDS ${icon_pngs} ${TARVO_PACKAGING_DIR}/embed_pngs.cmake
  COMMENT "Embedding the window icon"
  VERBATIM)
target_sources(tarvo_platform_linux PRIVATE ${CMAKE_BINARY_DIR}/generated/window_icon_pngs.cpp)


# ---- What the package installs ----
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(doc_dir share/doc/${TARVO_PACKAGE_NAME})
set(gen ${CMAKE_BINARY_DIR}/packaging)
# The release this tree builds; the changelog and the metainfo both name it.
set(TARVO_RELEASE_DATE "2026-12-15")
set(TARVO_RELEASE_DATE_RFC2822 "Tue, 15 Dec 2026 00:00:00 +0000")

configure_file(${TARVO_PACKAGING_DIR}/desktop-entry.in ${gen}/${TARVO_APP_IDENTIFIER}.desktop @ONLY)
configure_file(${TARVO_PACKAGING_DIR}/metainfo.xml.in ${gen}/${TARVO_APP_IDENTIFIER}.metainfo.xml @ONLY)
configure_file(${TARVO_PACKAGING_DIR}/copyright.in ${gen}/copyright @ONLY)
configure_file(${TARVO_PACKAGING_DIR}/changelog.in ${gen}/changelog @ONLY)
configure_file(${TARVO_PACKAGING_DIR}/tarvolink.1.in ${gen}/tarvolink.1 @ONLY)
# The privilege prompt's action for the update's install step: named after the app id, found by
# pkexec through the program's installed path.
set(TARVO_POLKIT_ACTION ${TARVO_APP_IDENTIFIER}.install-update)
set(TARVO_INSTALL_STEP_PATH ${CPACK_PACKAGING_INSTALL_PREFIX}/libexec/tarvolink/tarvolink-install-update)
configure_file(${TARVO_PACKAGING_DIR}/polkit-actions.policy.in ${gen}/${TARVO_APP_IDENTIFIER}.policy @ONLY)

# Debian wants these compressed at the highest level and without a time stamp.
find_program(GZIP gzip REQUIRED)
foreach(doc changelog tarvolink.1)
  add_custom_command(
    OUTPUT ${gen}/${doc}.gz
    COMMAND ${GZIP} -9 -n -f -k ${gen}/${doc}
    DEPENDS ${gen}/${doc}
    VERBATIM)
endforeach()
add_custom_target(tarvo_package_files ALL DEPENDS ${icon_pngs} ${gen}/changelog.gz ${gen}/tarvolink.1.gz)

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(TARGETS tarvolink RUNTIME DESTINATION bin)
install(TARGETS tarvolink-http tarvolink-install-update RUNTIME DESTINATION libexec/tarvolink)
install(FILES ${gen}/${TARVO_APP_IDENTIFIER}.desktop DESTINATION share/applications)
install(FILES ${gen}/${TARVO_APP_IDENTIFIER}.metainfo.xml DESTINATION share/metainfo)
install(FILES ${TARVO_LOGO_SVG} DESTINATION share/icons/hicolor/scalable/apps RENAME ${TARVO_APP_IDENTIFIER}.svg)
foreach(size IN LISTS TARVO_ICON_SIZES)
  install(FILES ${TARVO_ICON_DIR}/${size}x${size}.png
    DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME ${TARVO_APP_IDENTIFIER}.png)
endforeach()
install(FILES ${gen}/copyright ${gen}/changelog.gz DESTINATION ${doc_dir})
install(FILES ${gen}/tarvolink.1.gz DESTINATION share/man/man1)
install(FILES ${gen}/${TARVO_APP_IDENTIFIER}.policy DESTINATION share/polkit-1/actions)

# ---- The Debian package ----
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${TARVO_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR ${TARVO_MAKER})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TARVO_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${TARVO_WEB_ORIGIN})
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "desktop client for the Tarvo API marketplace
TarvoLink browses the catalogue of web APIs behind the Tarvo gateway, calls
their endpoints with one personal access key, shows SDK snippets and a live
status board, keeps the key in the desktop's Secret Service and registers the
marketplace's MCP server with Claude Desktop.")
# Depends comes from the libraries the executable links, never from a hand-kept list.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What it needs at run time without linking it: a Secret Service to keep the key in (any one of
# these offers it), and the program the update's install step runs.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | libkf5wallet-bin | keepassxc, pkexec")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# After the staging install, before packing: the package's copy of the executable says DEB.
set(CPACK_PRE_BUILD_SCRIPTS ${TARVO_PACKAGING_DIR}/stamp_staged.cmake)
set(CPACK_TARVO_NODE ${NODE})
set(CPACK_TARVO_STAMP_TOOL ${TARVO_PACKAGING_DIR}/stamp-installer-kind.mjs)
include(CPack)
