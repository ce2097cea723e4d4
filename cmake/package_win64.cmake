# The Windows package: varnhold-<version>-win64.zip with the programs, SDL2.dll, the boot
# pipeline and its manifests, the README and the licence texts, all in one folder that runs
# wherever it is unpacked. Included from the top CMakeLists.txt in Windows builds.
# The program's version, as `varnhold --version` prints it.
set(VH_PACKAGE_VERSION ${PROJECT_VERSION})

install(TARGETS ${VH_PROGRAM_TARGETS} RUNTIME DESTINATION .)
install(FILES ${VH_WIN64_PREFIX}/bin/SDL2.dll DESTINATION .)
install(FILES ${CMAKE_SOURCE_DIR}/tools/boot_pipeline.py DESTINATION tools)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/data/ DESTINATION data)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION .)
# The licences of everything linked into the programs or shipped beside them, gathered by
# scripts/build_windows_libs.sh from the source packages they were built from.
install(DIRECTORY ${VH_WIN64_PREFIX}/share/licenses/ DESTINATION licenses)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME varnhold)
set(CPACK_PACKAGE_VERSION ${VH_PACKAGE_VERSION})
set(CPACK_PACKAGE_FILE_NAME varnhold-${VH_PACKAGE_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
