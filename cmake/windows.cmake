# The Windows programs (included from the top CMakeLists.txt in Windows builds, before any
# target): release binaries without debug sections and without the build machine's folders,
# and vh_windows_program(), which gives a program its resources: the icon, a manifest and
# the version information Explorer shows.
enable_language(RC)

# No source or build folder in the binaries (file names in messages are relative), and a
# release link drops the symbol and debug sections.
add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=>
                    $<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_BINARY_DIR}/=>)
add_link_options($<$<CONFIG:Release,MinSizeRel>:-s>)

# The icon is drawn by the program's own code (port/icon.cpp) through the build machine's
# vh-package-data, as the Linux package's PNG icons are.
set(VH_HOST_PACKAGE_DATA "" CACHE FILEPATH "vh-package-data built for the build machine (draws the programs' icon)")
set(vh_win_dir ${CMAKE_BINARY_DIR}/windows)
file(MAKE_DIRECTORY ${vh_win_dir})
set(vh_win_icon "")
if(EXISTS "${VH_HOST_PACKAGE_DATA}")
  set(vh_win_icon ${vh_win_dir}/varnhold.ico)
  add_custom_command(OUTPUT ${vh_win_icon}
    COMMAND ${VH_HOST_PACKAGE_DATA} --ico=${vh_win_icon}
    DEPENDS ${VH_HOST_PACKAGE_DATA}
    COMMENT "Drawing the programs' icon")
  add_custom_target(vh_windows_icon DEPENDS ${vh_win_icon})
else()
  message(WARNING "No -DVH_HOST_PACKAGE_DATA=<vh-package-data of the build machine>: the programs get no icon")
endif()

# Resources for `target`, whose file is `file` ("varnhold.exe"), described by `description`.
function(vh_windows_program target file description)
  set(VH_RC_NAME ${target})
  set(VH_RC_FILE ${file})
  set(VH_RC_DESCRIPTION ${description})
  set(VH_RC_VERSION_DOTS "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
  set(VH_RC_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  set(VH_RC_MANIFEST ${vh_win_dir}/${target}.manifest)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/varnhold.manifest.in ${VH_RC_MANIFEST} @ONLY)
  set(VH_RC_ICON_LINE "")
  if(vh_win_icon)
    set(VH_RC_ICON_LINE "1 ICON \"${vh_win_icon}\"")
  endif()
  configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/resources.rc.in ${vh_win_dir}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${vh_win_dir}/${target}.rc)
  set_property(SOURCE ${vh_win_dir}/${target}.rc TARGET_DIRECTORY ${target} APPEND PROPERTY
               OBJECT_DEPENDS ${VH_RC_MANIFEST} ${vh_win_icon})
  if(vh_win_icon)
    add_dependencies(${target} vh_windows_icon)
  endif()
endfunction()
