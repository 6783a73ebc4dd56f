# Install rules: the library, its headers, a CMake package (target
# halvex::halvex) and a pkg-config file. A program built against the
# installed tree needs nothing from this source tree:
#
#   find_package(halvex 1 REQUIRED)
#   target_link_libraries(app PRIVATE halvex::halvex)
#
#   cc app.c $(pkg-config --cflags --libs halvex)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(HALVEX_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/halvex"
    CACHE STRING "Where halvexConfig.cmake is installed, relative to the prefix")

install(FILES include/halvex.h include/halvex.hpp ${PROJECT_BINARY_DIR}/include/halvex_version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT halvex_development)

# Without a driver there is no library to install, only the headers.
if(NOT TARGET halvex)
  return()
endif()

install(TARGETS halvex EXPORT halvexTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT halvex_runtime NAMELINK_COMPONENT halvex_development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT halvex_development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT halvex_runtime
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT halvexTargets NAMESPACE halvex:: DESTINATION ${HALVEX_INSTALL_CMAKEDIR}
        COMPONENT halvex_development)

configure_package_config_file(cmake/templates/halvexConfig.cmake.in "${PROJECT_BINARY_DIR}/halvexConfig.cmake"
                              INSTALL_DESTINATION ${HALVEX_INSTALL_CMAKEDIR})
write_basic_package_version_file("${PROJECT_BINARY_DIR}/halvexConfigVersion.cmake"
                                 COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/halvexConfig.cmake" "${PROJECT_BINARY_DIR}/halvexConfigVersion.cmake"
        DESTINATION ${HALVEX_INSTALL_CMAKEDIR} COMPONENT halvex_development)

# pkg-config: paths relative to the file (cmake/templates/halvex.pc.in).
file(RELATIVE_PATH halvex_pc_to_prefix "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" halvex_pc_to_prefix "${halvex_pc_to_prefix}")
configure_file(cmake/templates/halvex.pc.in "${PROJECT_BINARY_DIR}/halvex.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/halvex.pc" DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT halvex_development)
