# Cross build for Windows x86-64 with Debian's MinGW-w64 (POSIX thread model, so std::thread
# and friends work). The libraries (SDL2 headers and DLL, zstd, zlib, libpng, GoogleTest)
# come from the prefix scripts/build_windows_libs.sh fills: -DVH_WIN64_PREFIX=<folder>.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VH_WIN64_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VH_WIN64_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VH_WIN64_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VH_WIN64_TRIPLE}-windres)

if(NOT VH_WIN64_PREFIX AND DEFINED ENV{VH_WIN64_PREFIX})
  set(VH_WIN64_PREFIX "$ENV{VH_WIN64_PREFIX}")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VH_WIN64_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${VH_WIN64_TRIPLE} ${VH_WIN64_PREFIX})
set(CMAKE_PREFIX_PATH ${VH_WIN64_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config answers from the prefix only, never from the build machine's own libraries.
set(ENV{PKG_CONFIG_LIBDIR} "${VH_WIN64_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# The C and C++ runtimes and winpthread linked in: the programs need no MinGW DLLs beside
# them, only SDL2.dll (opened at run time by the windowed road).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
