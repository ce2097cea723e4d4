# The Windows package: varnhold-<version>-win64.zip, a player's folder that runs wherever it
# is unpacked (a read-only one included). At its top the game (varnhold.exe, its console
# face varnhold.com, SDL2.dll), the player's README and the licence, both with Windows line
# ends, and our demo cartridge; tools\ holds the boot pipeline and the developer tools,
# data\ the pipeline's manifests, licenses\ the licences of the libraries shipped.
# Included from the top CMakeLists.txt in Windows builds.
set(VH_PACKAGE_VERSION ${PROJECT_VERSION})

configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/README.txt ${vh_win_dir}/README.txt NEWLINE_STYLE CRLF)
configure_file(${CMAKE_SOURCE_DIR}/LICENSE ${vh_win_dir}/LICENSE.txt NEWLINE_STYLE CRLF)

install(TARGETS varnhold varnhold-console RUNTIME DESTINATION .)
install(FILES ${VH_WIN64_PREFIX}/bin/SDL2.dll ${vh_win_dir}/README.txt ${vh_win_dir}/LICENSE.txt
        ${VH_DEMO_ROM} DESTINATION .)
foreach(tool vh-probe vh-capture)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION tools)
  endif()
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/tools/boot_pipeline.py DESTINATION tools)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/data/ DESTINATION data)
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
