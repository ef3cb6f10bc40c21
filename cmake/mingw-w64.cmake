# Cross build for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64-posix: the POSIX thread model,
# which std::thread and std::mutex need), linked static so the program needs nothing installed beside it.
#
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
#
# VARNHOLT_WINDOWS_DEPS names a prefix of static libraries built for Windows (scripts/windows_deps.sh); the
# tests run through wine64 (CMAKE_CROSSCOMPILING_EMULATOR), see scripts/test_windows.sh.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VARNHOLT_MINGW x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${VARNHOLT_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VARNHOLT_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${VARNHOLT_MINGW}-windres)

set(VARNHOLT_WINDOWS_DEPS "" CACHE PATH "Prefix of static libraries built for Windows (scripts/windows_deps.sh)")
set(CMAKE_FIND_ROOT_PATH /usr/${VARNHOLT_MINGW} ${VARNHOLT_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static archives only: a DLL import library (libz.dll.a) would make the program need the DLL.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(ZLIB_USE_STATIC_LIBS ON)
# pkg-config sees the Windows prefix only, never Debian's Linux .pc files. The compiler checks read this file
# again without the cache, and so without the prefix: they leave the setting alone.
get_property(VARNHOLT_IN_TRY_COMPILE GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT VARNHOLT_IN_TRY_COMPILE)
    if(VARNHOLT_WINDOWS_DEPS)
        set(ENV{PKG_CONFIG_LIBDIR} ${VARNHOLT_WINDOWS_DEPS}/lib/pkgconfig)
    else()
        set(ENV{PKG_CONFIG_LIBDIR} /usr/${VARNHOLT_MINGW}/lib/pkgconfig)
    endif()
endif()

# One program with the C and C++ runtimes and winpthreads inside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Windows 7 and later APIs (GetFileInformationByHandleEx, FindFirstFileExW with large fetch), and UTF-16 names.
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
# GCC 12's std::binary_semaphore waits through libstdc++'s atomic-wait pool where there is no futex, and there a
# wake-up can be lost: a std::stop_callback ended while another thread runs it (a helper of the work-ahead engine
# as the run ends) then waits forever and the program never exits. winpthreads' semaphore instead.
add_compile_definitions(_GLIBCXX_USE_POSIX_SEMAPHORE=1)

find_program(VARNHOLT_WINE wine64 PATHS /usr/lib/wine /usr/bin)
if(VARNHOLT_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${VARNHOLT_WINE})
endif()
