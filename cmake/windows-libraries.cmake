# The Windows build's libraries: static builds of Debian's source packages made by
# scripts/build-windows-deps under TARVO_WINDOWS_DEPS, and zlib from libz-mingw-w64-dev. Each gets
# the imported name the Linux build takes from pkg-config, so the targets link the same names.
set(deps "${TARVO_WINDOWS_DEPS}")
if(NOT EXISTS "${deps}/.built")
  message(FATAL_ERROR "no Windows libraries in ${deps}: run scripts/build-windows-deps (make windows does)")
endif()

function(tarvo_windows_library name)
  cmake_parse_arguments(arg "" "" "LIBS;DEFINES" ${ARGN})
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  set(files "")
  foreach(lib IN LISTS arg_LIBS)
    if(EXISTS "${deps}/lib/lib${lib}.a")
      list(APPEND files "${deps}/lib/lib${lib}.a")
    else()
      list(APPEND files ${lib})  # a system library of mingw-w64
    endif()
  endforeach()
  set_target_properties(${name} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${deps}/include"
    INTERFACE_LINK_LIBRARIES "${files}" INTERFACE_COMPILE_DEFINITIONS "${arg_DEFINES}")
endfunction()

tarvo_windows_library(PkgConfig::BROTLI LIBS brotlidec-static brotlicommon-static)
tarvo_windows_library(PkgConfig::BROTLIENC LIBS brotlienc-static brotlicommon-static)
tarvo_windows_library(PkgConfig::SODIUM LIBS sodium DEFINES SODIUM_STATIC)
tarvo_windows_library(PkgConfig::ARCHIVE LIBS archive_static z bcrypt DEFINES LIBARCHIVE_STATIC)
tarvo_windows_library(nlohmann_json::nlohmann_json)
tarvo_windows_library(GTest::gtest_main LIBS gtest_main gtest)
tarvo_windows_library(GTest::gmock LIBS gmock gtest)
