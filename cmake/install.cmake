# Install rules: the host headers, the shared libraries, a CMake package
# (find_package(Pelorin64) gives the imported targets Pelorin64::Pelorin64Sim
# and, when built, Pelorin64::Pelorin64) and a pkg-config file per library.
# Everything installed is relocatable: `cmake --install <build> --prefix DIR`
# may pick any folder.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(PELORIN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Pelorin64)

install(FILES ${PROJECT_SOURCE_DIR}/include/pelorin64.h ${PROJECT_SOURCE_DIR}/include/pelorin64_sim.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The libraries that exist in this build, and the pkg-config name of each.
set(PELORIN_INSTALLED_LIBRARIES Pelorin64Sim)
set(PELORIN_PC_Pelorin64Sim pelorin64sim)
set(PELORIN_PC_DESCRIPTION_Pelorin64Sim "Pelorin64 on the virtual radio (runs without hardware)")
if(TARGET Pelorin64)
  list(APPEND PELORIN_INSTALLED_LIBRARIES Pelorin64)
  set(PELORIN_PC_Pelorin64 pelorin64)
  set(PELORIN_PC_DESCRIPTION_Pelorin64 "Pelorin64 on the platform's Bluetooth radio")
endif()

install(TARGETS ${PELORIN_INSTALLED_LIBRARIES}
        EXPORT Pelorin64Targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT Pelorin64Targets NAMESPACE Pelorin64:: DESTINATION ${PELORIN_CMAKE_DIR})

set(PELORIN_CONFIG_IN ${PROJECT_BINARY_DIR}/cmake/Pelorin64Config.cmake.in)
file(WRITE ${PELORIN_CONFIG_IN} [=[
# Pelorin64: a flat C interface to Bluetooth Low Energy.
#   find_package(Pelorin64 REQUIRED)
#   target_link_libraries(host PRIVATE Pelorin64::Pelorin64Sim)  # or Pelorin64::Pelorin64
@PACKAGE_INIT@
include("${CMAKE_CURRENT_LIST_DIR}/Pelorin64Targets.cmake")
set(Pelorin64_LIBRARIES @PELORIN_EXPORTED_TARGETS@)
check_required_components(Pelorin64)
]=])
set(PELORIN_EXPORTED_TARGETS "")
foreach(lib IN LISTS PELORIN_INSTALLED_LIBRARIES)
  list(APPEND PELORIN_EXPORTED_TARGETS Pelorin64::${lib})
endforeach()
configure_package_config_file(${PELORIN_CONFIG_IN} ${PROJECT_BINARY_DIR}/cmake/Pelorin64Config.cmake
                              INSTALL_DESTINATION ${PELORIN_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/Pelorin64ConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/cmake/Pelorin64Config.cmake
              ${PROJECT_BINARY_DIR}/cmake/Pelorin64ConfigVersion.cmake
        DESTINATION ${PELORIN_CMAKE_DIR})

# pkg-config files find the prefix from their own place (${pcfiledir}), so
# they stay right wherever the tree is installed.
file(RELATIVE_PATH PELORIN_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" PELORIN_PC_TO_PREFIX "${PELORIN_PC_TO_PREFIX}")
foreach(lib IN LISTS PELORIN_INSTALLED_LIBRARIES)
  set(pc ${PROJECT_BINARY_DIR}/pkgconfig/${PELORIN_PC_${lib}}.pc)
  file(WRITE ${pc} "\
prefix=\${pcfiledir}/${PELORIN_PC_TO_PREFIX}
libdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}
includedir=\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}

Name: ${lib}
Description: ${PELORIN_PC_DESCRIPTION_${lib}}
Version: ${PROJECT_VERSION}
Libs: -L\${libdir} -l${lib}
Cflags: -I\${includedir}
")
  install(FILES ${pc} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

# The example worlds (the demo world among them), for hosts and
# PELORIN_SIM_WORLD, with the format's documentation and schema.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/worlds/ DESTINATION ${CMAKE_INSTALL_DATADIR}/pelorin64/worlds
        FILES_MATCHING PATTERN "*.json")
install(FILES ${PROJECT_SOURCE_DIR}/docs/world-files.md ${PROJECT_SOURCE_DIR}/docs/world.schema.json
        DESTINATION ${CMAKE_INSTALL_DATADIR}/pelorin64)
