# The Windows platform layer and the executable with its resources. Included from the top-level
# CMakeLists.txt.
add_library(tarvo_platform_windows STATIC
  host/platform/windows/credential_store.cpp host/platform/windows/files.cpp
  host/platform/windows/known_folders.cpp host/platform/windows/launcher.cpp
  host/platform/windows/memory_hint.cpp host/platform/windows/process.cpp host/platform/windows/shell.cpp
  host/platform/windows/stack_thread.cpp host/platform/windows/system_error.cpp
  host/platform/windows/wide.cpp host/platform/windows/winhttp_client.cpp
  host/platform/windows/install_command.cpp host/platform/windows/browser_view.cpp
  host/platform/windows/frameless_window.cpp host/platform/windows/missing_runtime_dialog.cpp
  host/platform/windows/navigation_rule.cpp
  host/platform/windows/webview_loader.cpp host/platform/windows/window_frame.cpp
  host/platform/windows/asset_scheme.cpp host/platform/windows/bridge_transport.cpp)
target_include_directories(tarvo_platform_windows PUBLIC host)
target_link_libraries(tarvo_platform_windows PUBLIC tarvo_core advapi32 shell32 shlwapi ole32 comctl32 dwmapi winhttp crypt32 secur32
  ws2_32)

# The transport's scripts and the guard of every injected script, embedded as text.
file(READ host/platform/windows/bridge_transport.js TARVO_WINDOWS_BRIDGE_TRANSPORT_JS)
file(READ host/platform/windows/top_document_only.js TARVO_TOP_DOCUMENT_ONLY_JS)
configure_file(host/platform/windows/bridge_scripts.h.in ${CMAKE_BINARY_DIR}/generated/windows_bridge_scripts.h @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  host/platform/windows/bridge_transport.js host/platform/windows/top_document_only.js)

# The browser view's SDK, restored by scripts/bootstrap from its NuGet package (version and hash
# in cmake/webview2/): its C headers, and its loader DLL, which goes next to the executable.
file(STRINGS ${CMAKE_SOURCE_DIR}/cmake/webview2/webview2.csproj webview2_line REGEX "Microsoft.Web.WebView2\" Version")
string(REGEX MATCH "\\[([0-9.]+)\\]" webview2_found "${webview2_line}")
set(TARVO_WEBVIEW2_SDK ${CMAKE_SOURCE_DIR}/build/nuget/microsoft.web.webview2/${CMAKE_MATCH_1})
if(NOT webview2_found OR NOT EXISTS ${TARVO_WEBVIEW2_SDK}/build/native/include/WebView2.h)
  message(FATAL_ERROR "no WebView2 SDK in ${TARVO_WEBVIEW2_SDK}: run scripts/bootstrap on a machine with the .NET SDK")
endif()
# The oldest runtime that SDK works with, as the SDK names it.
file(STRINGS ${TARVO_WEBVIEW2_SDK}/build/native/include/WebView2EnvironmentOptions.h webview2_target
  REGEX "define CORE_WEBVIEW_TARGET_PRODUCT_VERSION")
string(REGEX MATCH "L\"([0-9.]+)\"" webview2_found "${webview2_target}")
if(NOT webview2_found)
  message(FATAL_ERROR "the WebView2 SDK in ${TARVO_WEBVIEW2_SDK} names no target runtime version")
endif()
set_property(SOURCE host/platform/windows/browser_view.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  "TARVO_WEBVIEW2_TARGET_RUNTIME=L\"${CMAKE_MATCH_1}\"")
target_include_directories(tarvo_platform_windows SYSTEM PRIVATE ${TARVO_WEBVIEW2_SDK}/build/native/include
  ${CMAKE_SOURCE_DIR}/cmake/webview2/include)
set(TARVO_WEBVIEW2_LOADER ${TARVO_WEBVIEW2_SDK}/build/native/x64/WebView2Loader.dll)
set(TARVO_PLATFORM tarvo_platform_windows)

# The icon: the logo at the six sizes, in the icon group's order.
include(${CMAKE_SOURCE_DIR}/cmake/logo.cmake)
tarvo_render_logo(icon_pngs 32 16 24 48 64 256)
set(TARVO_ICO ${CMAKE_BINARY_DIR}/icons/tarvolink.ico)
add_custom_command(
  OUTPUT ${TARVO_ICO}
  COMMAND ${NODE} ${CMAKE_SOURCE_DIR}/tools/make_ico.mjs ${TARVO_ICO} ${icon_pngs}
  DEPENDS ${icon_pngs} ${CMAKE_SOURCE_DIR}/tools/make_ico.mjs
  COMMENT "Packing the icon group"
  VERBATIM)
# The version block says whether this is a debugging build: every build but the release is one.
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  set(TARVO_FILE_FLAGS 0)
else()
  set(TARVO_FILE_FLAGS VS_FF_DEBUG)
endif()
configure_file(host/platform/windows/tarvolink.rc.in ${CMAKE_BINARY_DIR}/generated/tarvolink.rc @ONLY)
set_source_files_properties(${CMAKE_BINARY_DIR}/generated/tarvolink.rc PROPERTIES
  OBJECT_DEPENDS "${TARVO_ICO};${CMAKE_SOURCE_DIR}/host/platform/windows/tarvolink.manifest")

# A GUI program with the wide-character entry point.
add_executable(tarvolink WIN32 host/platform/windows/entry.cpp host/app.cpp ${CMAKE_BINARY_DIR}/generated/tarvolink.rc)
target_link_libraries(tarvolink PRIVATE tarvo_core tarvo_assets ${TARVO_PLATFORM})
target_link_options(tarvolink PRIVATE -municode)
# The release carries no debugging information: the static libraries bring theirs along otherwise.
target_link_options(tarvolink PRIVATE $<$<CONFIG:Release>:-s>)
add_custom_command(TARGET tarvolink POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${TARVO_WEBVIEW2_LOADER} $<TARGET_FILE_DIR:tarvolink>
  VERBATIM)

# The installer (NSIS, packaging/windows/tarvolink.nsi), packed by packaging/windows/pack-installer:
# the executable stamped with the installer kind NSS, so that its update check asks for the NSIS
# installer first, and the loader beside it. Only a release build is packed under the release name
# and signed (when it is given a certificate, see docs/PACKAGING.md); every other build (the test
# build with the demo services, key and CA) says "test" in its installer's name and is never signed.
# `make package-windows` builds build/windows-release/TarvoLink-<version>-setup.exe.
find_program(MAKENSIS makensis REQUIRED)
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  set(TARVO_INSTALLER_SUFFIX "setup.exe")
  set(TARVO_INSTALLER_SIGNED ON)
else()
  set(TARVO_INSTALLER_SUFFIX "test-setup.exe")
  set(TARVO_INSTALLER_SIGNED OFF)
endif()
# What the signature depends on (the certificate's file and time, the time-stamp server; never the
# password), rewritten on every build and changed only when they change, so that a different
# certificate, or none, packs the installer again.
set(TARVO_SIGNING_IDENTITY ${CMAKE_BINARY_DIR}/signing-identity.txt)
add_custom_target(tarvo_signing_identity
  COMMAND ${CMAKE_COMMAND} -DOUT=${TARVO_SIGNING_IDENTITY} -P ${CMAKE_SOURCE_DIR}/cmake/signing-identity.cmake
  BYPRODUCTS ${TARVO_SIGNING_IDENTITY}
  VERBATIM)
function(tarvo_windows_installer target version output)
  set(pack ${CMAKE_SOURCE_DIR}/packaging/windows/pack-installer)
  set(sign_args)
  set(sign_depends)
  if(TARVO_INSTALLER_SIGNED)
    set(sign_args --sign --sign-url ${TARVO_WEB_ORIGIN})
    set(sign_depends ${TARVO_SIGNING_IDENTITY} tarvo_signing_identity ${CMAKE_SOURCE_DIR}/packaging/windows/sign-file)
  endif()
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${pack} --exe $<TARGET_FILE:tarvolink> --loader ${TARVO_WEBVIEW2_LOADER} --icon ${TARVO_ICO}
            --version ${version} --identifier ${TARVO_APP_IDENTIFIER} --maker ${TARVO_MAKER} ${sign_args}
            --out ${output}
    DEPENDS tarvolink ${TARVO_ICO} ${CMAKE_SOURCE_DIR}/packaging/windows/tarvolink.nsi ${pack}
            ${CMAKE_SOURCE_DIR}/packaging/stamp-installer-kind.mjs ${sign_depends}
    COMMENT "Packing the Windows installer ${output}"
    VERBATIM)
  add_custom_target(${target} DEPENDS ${output})
endfunction()
set(TARVO_WINDOWS_INSTALLER ${CMAKE_BINARY_DIR}/TarvoLink-${PROJECT_VERSION}-${TARVO_INSTALLER_SUFFIX})
tarvo_windows_installer(tarvo_windows_installer ${PROJECT_VERSION} ${TARVO_WINDOWS_INSTALLER})
if(TARVO_INSTALLER_SIGNED)
  # The release: the installer, then whether it is signed and by whom, said on every build.
  add_custom_target(tarvo_windows_release
    COMMAND ${CMAKE_SOURCE_DIR}/packaging/windows/tell-signature ${TARVO_WINDOWS_INSTALLER}
    DEPENDS tarvo_windows_installer
    VERBATIM)
endif()
