# Cross-builds murv.exe and its tests for 64-bit Windows with Debian's
# MinGW-w64 toolchain. The posix thread model gives the standard library its
# full thread support. CTest runs the built programs under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MURV_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MURV_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MURV_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${MURV_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MURV_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR wine)
