# halvex_fake_library([SOURCES <files...>]): the library over the fake D2XX
# library, for the tests and the benchmarks; made once, by the first call.
#
#   halvex_fake_driver  tests/support/fake_driver.cpp as the D2XX library
#                       (libftd2xx.so; ftd2xx.dll on Windows, with SOURCES
#                       linked in too), also exporting the bus that scripts it
#   halvex_fake         libhalvex, an ordinary d2xx build, over it (on
#                       Windows: halvex.dll, staged beside the fake ftd2xx.dll)
#
# Both lie in <build>/fake. A program links halvex_fake and, to script the
# bus, halvex_fake_driver.
function(halvex_fake_library)
  if(TARGET halvex_fake)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  set(dir ${PROJECT_BINARY_DIR}/fake)
  set(driver ${PROJECT_SOURCE_DIR}/tests/support/fake_driver.cpp)
  if(WIN32)
    halvex_ftd2xx_dll(halvex_fake_driver SOURCES ${driver} ${ARG_SOURCES} OUTPUT_DIRECTORY ${dir})
    target_compile_definitions(halvex_fake_driver PRIVATE HALVEX_FAKE_BUILDING)
    halvex_stage(halvex_fake_stage ${dir} halvex)
    add_library(halvex_fake INTERFACE)
    target_link_libraries(halvex_fake INTERFACE halvex)
    add_dependencies(halvex_fake_driver halvex_fake_stage)
  else()
    add_library(halvex_fake_driver SHARED ${driver} ${ARG_SOURCES})
    set_target_properties(halvex_fake_driver PROPERTIES OUTPUT_NAME ftd2xx LIBRARY_OUTPUT_DIRECTORY ${dir})
    halvex_add_library(halvex_fake DRIVER d2xx FTD2XX_LIBRARY halvex_fake_driver OUTPUT_DIRECTORY ${dir})
  endif()
  target_include_directories(halvex_fake_driver PUBLIC
    ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/tests)
  halvex_warnings(halvex_fake_driver)
endfunction()
