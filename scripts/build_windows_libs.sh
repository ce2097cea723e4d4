#!/usr/bin/env bash
# Builds the Windows x86-64 libraries the cross build needs (SDL2 as a DLL; zlib, libpng,
# zstd and GoogleTest static) from Debian's own source packages with the MinGW-w64 cross
# compiler, into a cached prefix. Nothing is downloaded from anywhere but Debian's archive.
# Usage: scripts/build_windows_libs.sh [prefix] [--sdl-headers]   (default: ~/.cache/varnhold-win64)
# --sdl-headers installs SDL2's headers (and its pkg-config file) without building the DLL:
# enough for the console core, its suites and the headless program, which never open SDL.
# A library is rebuilt only when its stamp in the prefix is missing.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cache="${1:-${VH_WIN64_CACHE:-$HOME/.cache/varnhold-win64}}"
sdl_headers_only=0
[ "${2:-}" = --sdl-headers ] && sdl_headers_only=1
mkdir -p "$cache"
cache="$(cd "$cache" && pwd)"
prefix="$cache/prefix"
src="$cache/src"
work="$cache/work"
mkdir -p "$prefix" "$src" "$work"
triple=x86_64-w64-mingw32
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
jobs="$(nproc)"

codename="$(. /etc/os-release && echo "$VERSION_CODENAME")"
sudo_cmd=""
[ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"

# deb-src entries for the suites the machine already uses, in a file of our own.
src_list=/etc/apt/sources.list.d/varnhold-deb-src.sources
if ! apt-get indextargets --format '$(IDENTIFIER)' 2>/dev/null | grep -qx 'Sources'; then
  echo "Adding Debian source entries ($src_list)"
  $sudo_cmd tee "$src_list" >/dev/null <<SOURCES
# Written by varnhold's scripts/build_windows_libs.sh: Debian's source packages, from which
# the Windows libraries are built.
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $codename $codename-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: $codename-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  $sudo_cmd apt-get update -qq
fi

# Unpacks Debian's source package $1 (with its patches applied) and prints its folder.
fetch() {
  local package="$1"
  local dir
  dir="$(find "$src" -mindepth 1 -maxdepth 1 -type d -name "$2-*" | head -n1)"
  if [ -z "$dir" ]; then
    # The newest version first; the release's own when a mirror lacks the update's files.
    (cd "$src" && { apt-get source -qq "$package" >/dev/null 2>&1 ||
                    apt-get source -qq "$package/$codename-updates" >/dev/null 2>&1 ||
                    apt-get source -qq "$package/$codename" >/dev/null 2>&1; }) || {
      echo "apt-get source $package failed" >&2; exit 1; }
    dir="$(find "$src" -mindepth 1 -maxdepth 1 -type d -name "$2-*" | head -n1)"
  fi
  echo "$dir"
}

cmake_lib() {
  local name="$1" source="$2"
  shift 2
  rm -rf "${work:?}/$name"
  cmake -S "$source" -B "$work/$name" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DVH_WIN64_PREFIX="$prefix" \
    -DCMAKE_INSTALL_PREFIX="$prefix" "$@" >"$work/$name.log" 2>&1 || {
      tail -n 30 "$work/$name.log" >&2; exit 1; }
  cmake --build "$work/$name" -j"$jobs" >>"$work/$name.log" 2>&1 || {
      tail -n 30 "$work/$name.log" >&2; exit 1; }
  cmake --install "$work/$name" >>"$work/$name.log" 2>&1
}

built() { [ -f "$prefix/.stamp-$1" ]; }
mark() { touch "$prefix/.stamp-$1"; }

if ! built zlib; then
  echo "Building zlib"
  dir="$(fetch zlib zlib)"
  # Its own static library from the sources (Debian's tree has no Windows makefile).
  rm -rf "$work/zlib" && mkdir -p "$work/zlib"
  for c in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate \
           inftrees trees uncompr zutil; do
    "$triple-gcc-posix" -O2 -c "$dir/$c.c" -o "$work/zlib/$c.o"
  done
  "$triple-ar" rcs "$work/zlib/libz.a" "$work"/zlib/*.o
  install -D -m644 "$work/zlib/libz.a" "$prefix/lib/libz.a"
  install -D -m644 "$dir/zlib.h" "$prefix/include/zlib.h"
  install -D -m644 "$dir/zconf.h" "$prefix/include/zconf.h"
  mkdir -p "$prefix/lib/pkgconfig"
  cat >"$prefix/lib/pkgconfig/zlib.pc" <<PC
prefix=$prefix
Name: zlib
Description: zlib compression library
Version: $(sed -n 's/^#define ZLIB_VERSION "\(.*\)"/\1/p' "$dir/zlib.h")
Libs: -L\${prefix}/lib -lz
Cflags: -I\${prefix}/include
PC
  mark zlib
fi

if ! built libpng; then
  echo "Building libpng"
  dir="$(fetch libpng1.6 libpng1.6)"
  cmake_lib libpng "$dir" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
    -DPNG_EXECUTABLES=OFF -DPNG_BUILD_ZLIB=OFF -DZLIB_ROOT="$prefix" \
    -DZLIB_LIBRARY="$prefix/lib/libz.a" -DZLIB_INCLUDE_DIR="$prefix/include" -DSKIP_INSTALL_PROGRAMS=ON
  mark libpng
fi

if ! built zstd; then
  echo "Building zstd"
  dir="$(fetch libzstd libzstd)"
  cmake_lib zstd "$dir/build/cmake" -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON \
    -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_TESTS=OFF -DZSTD_MULTITHREAD_SUPPORT=OFF \
    -DZSTD_LEGACY_SUPPORT=OFF
  mark zstd
fi

if [ "$sdl_headers_only" = 1 ]; then
  if ! built sdl2 && ! built sdl2-headers; then
    echo "SDL2's headers"
    dir="$(fetch libsdl2 libsdl2)"
    # The source tree's SDL_config.h picks SDL_config_windows.h for a Windows compiler.
    rm -rf "$prefix/include/SDL2" && mkdir -p "$prefix/include/SDL2" "$prefix/lib/pkgconfig"
    cp "$dir"/include/*.h "$prefix/include/SDL2/"
    cat >"$prefix/lib/pkgconfig/sdl2.pc" <<PC
prefix=$prefix
Name: sdl2
Description: Simple DirectMedia Layer (headers only; the DLL is not built)
Version: $(basename "$dir" | sed 's/^libsdl2-//; s/+.*//')
Libs:
Cflags: -I\${prefix}/include/SDL2
PC
    mark sdl2-headers
  fi
elif ! built sdl2; then
  echo "Building SDL2"
  dir="$(fetch libsdl2 libsdl2)"
  # Only what the shell uses: video with its renderer, audio, events, joystick and game
  # controllers; no haptics, sensors, power, locale, Vulkan or test library.
  cmake_lib sdl2 "$dir" -DSDL_SHARED=ON -DSDL_STATIC=OFF -DSDL_TEST=OFF -DSDL2_DISABLE_SDL2MAIN=ON \
    -DSDL_HAPTIC=OFF -DSDL_SENSOR=OFF -DSDL_POWER=OFF -DSDL_LOCALE=OFF -DSDL_MISC=OFF \
    -DSDL_VULKAN=OFF -DSDL_RENDER_D3D=ON -DSDL_HIDAPI=OFF -DSDL_OPENGLES=OFF
  mark sdl2
fi

if ! built gtest; then
  echo "Building GoogleTest"
  cmake_lib gtest /usr/src/googletest -DBUILD_GMOCK=OFF -Dgtest_disable_pthreads=OFF
  mark gtest
fi

# nlohmann/json is headers only (the SPC700 suite reads its JSON cases with it): Debian's
# headers serve every system.
rm -rf "$prefix/include/nlohmann" && cp -r /usr/include/nlohmann "$prefix/include/"

# The licence texts, for the package.
licenses="$prefix/share/licenses"
mkdir -p "$licenses"
copy_license() {
  if [ -f "$2" ]; then install -D -m644 "$2" "$licenses/$1"; else echo "no licence text at $2" >&2; fi
}
copy_license zlib.txt "$(fetch zlib zlib)/debian/copyright"
copy_license libpng.txt "$(fetch libpng1.6 libpng1.6)/LICENSE"
copy_license zstd.txt "$(fetch libzstd libzstd)/LICENSE"
# The C++ runtime and winpthreads are linked into the programs.
copy_license mingw-w64-runtime.txt /usr/share/doc/mingw-w64-common/copyright
copy_license gcc-runtime.txt /usr/share/doc/gcc-mingw-w64-base/copyright

echo "$prefix"
