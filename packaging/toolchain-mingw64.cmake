# Cross-building for 64-bit Windows with Debian's MinGW-w64 (GCC with POSIX threads, so std::thread and
# std::mutex work). Used by scripts/package --windows, for Kelmora and for the Qt it builds for Windows
# (scripts/windows-deps). Libraries and headers come from the MinGW root and from the folders named in
# KELMORA_MINGW_ROOTS (the Qt, OpenSSL and libcurl built for Windows), never from the host's /usr: the host's
# headers are glibc's. Programs (moc, rcc, lrelease, python, gzip) are the host's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(KELMORA_MINGW_ROOTS "" CACHE STRING "Folders holding Windows libraries built for this toolchain")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KELMORA_MINGW_ROOTS)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${KELMORA_MINGW_ROOTS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(ENV{PKG_CONFIG_LIBDIR} /usr/x86_64-w64-mingw32/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Test programs run under Wine, so that gtest_discover_tests can list them at build time.
find_program(KELMORA_WINE wine)
if(KELMORA_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR env WINEDEBUG=-all ${KELMORA_WINE})
endif()
