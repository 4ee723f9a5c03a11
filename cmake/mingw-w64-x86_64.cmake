# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (the POSIX thread model, for
# std::thread and friends). Libraries come from build/windows-deps/ (scripts/build-windows-deps)
# and from the mingw-w64 root; the test programs run through Wine (scripts/wine-run).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 10.0)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TARVO_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TARVO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TARVO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TARVO_MINGW_TRIPLE}-windres)

get_filename_component(TARVO_SOURCE_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
if(NOT TARVO_WINDOWS_DEPS)
  set(TARVO_WINDOWS_DEPS "${TARVO_SOURCE_ROOT}/build/windows-deps/prefix")
endif()
set(TARVO_WINDOWS_DEPS "${TARVO_WINDOWS_DEPS}" CACHE PATH "Where scripts/build-windows-deps installed the libraries")

set(CMAKE_FIND_ROOT_PATH /usr/${TARVO_MINGW_TRIPLE} ${TARVO_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 10 is the oldest system served; wide-character API names throughout.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00 -DUNICODE -D_UNICODE")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00 -DUNICODE -D_UNICODE")
# Every program stands alone: the C++ runtime, libgcc and the thread library linked in. GCC 12's
# <typeinfo> defines type_info::operator== inline in C++23 and the static libstdc++ defines it
# again (GCC bug 110572); both are the same comparison, so the linker may take either.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--allow-multiple-definition")

set(CMAKE_CROSSCOMPILING_EMULATOR "${TARVO_SOURCE_ROOT}/scripts/wine-run")
