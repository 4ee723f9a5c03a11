# The Windows platform layer and the executable with its resources. Included from the top-level
# CMakeLists.txt.
add_library(tarvo_platform_windows STATIC
  host/platform/windows/credential_store.cpp host/platform/windows/files.cpp
  host/platform/windows/known_folders.cpp host/platform/windows/launcher.cpp
  host/platform/windows/memory_hint.cpp host/platform/windows/process.cpp host/platform/windows/shell.cpp
  host/platform/windows/stack_thread.cpp host/platform/windows/system_error.cpp
  host/platform/windows/wide.cpp host/platform/windows/winhttp_client.cpp
  host/platform/windows/install_command.cpp)
target_include_directories(tarvo_platform_windows PUBLIC host)
target_link_libraries(tarvo_platform_windows PUBLIC tarvo_core advapi32 shell32 ole32 winhttp crypt32 ws2_32)
set(TARVO_PLATFORM tarvo_platform_windows)

# The icon: the one logo SVG rendered at the six sizes, in the icon group's order.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
set(TARVO_LOGO_SVG ${CMAKE_SOURCE_DIR}/ui/src/frame/logo.svg)
set(icon_pngs "")
foreach(size 32 16 24 48 64 256)
  set(png ${CMAKE_BINARY_DIR}/icons/${size}x${size}.png)
  add_custom_command(
    OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons
    COMMAND ${RSVG_CONVERT} --width=${size} --height=${size} --output=${png} ${TARVO_LOGO_SVG}
    DEPENDS ${TARVO_LOGO_SVG}
    COMMENT "Rendering the logo at ${size} px"
    VERBATIM)
  list(APPEND icon_pngs ${png})
endforeach()
set(TARVO_ICO ${CMAKE_BINARY_DIR}/icons/tarvolink.ico)
add_custom_command(
  OUTPUT ${TARVO_ICO}
  COMMAND ${NODE} ${CMAKE_SOURCE_DIR}/tools/make_ico.mjs ${TARVO_ICO} ${icon_pngs}
  DEPENDS ${icon_pngs} ${CMAKE_SOURCE_DIR}/tools/make_ico.mjs
  COMMENT "Packing the icon group"
  VERBATIM)
configure_file(host/platform/windows/tarvolink.rc.in ${CMAKE_BINARY_DIR}/generated/tarvolink.rc @ONLY)
set_source_files_properties(${CMAKE_BINARY_DIR}/generated/tarvolink.rc PROPERTIES
  OBJECT_DEPENDS "${TARVO_ICO};${CMAKE_SOURCE_DIR}/host/platform/windows/tarvolink.manifest")

# A GUI program with the wide-character entry point.
add_executable(tarvolink WIN32 host/platform/windows/entry.cpp host/app.cpp ${CMAKE_BINARY_DIR}/generated/tarvolink.rc)
target_link_libraries(tarvolink PRIVATE tarvo_core tarvo_assets ${TARVO_PLATFORM})
target_link_options(tarvolink PRIVATE -municode)
