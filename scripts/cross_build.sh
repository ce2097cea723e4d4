# Sourced by the Windows build scripts (run from the top of the tree):
# vh_cross_configure BUILD HOST PREFIX configures the MinGW-w64 Release build of the tree in
# BUILD, with the Windows libraries installed in PREFIX and the Linux translator and package
# data tool of the build in HOST (VH_SHARED_DIR, when set, names the conformance data).
vh_cross_configure() {
  local build=$1 host=$2 prefix=$3
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVH_BUILD_BENCH=OFF \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" -DVH_WIN64_PREFIX="$prefix" \
    -DVH_HOST_TRANSLATE="$host/tools/translator/vh-translate" -DVH_HOST_PACKAGE_DATA="$host/tools/vh-package-data" \
    ${VH_SHARED_DIR:+-DVH_SHARED_DIR="$VH_SHARED_DIR"} >/dev/null
}
