# The Windows tests, included by windows/CMakeLists.txt in the mingw builds:
# the export and import tables of halvex.dll, and programs run under wine in
# a prefix of the build tree.
find_program(HALVEX_WINE wine REQUIRED)
find_program(HALVEX_OBJDUMP NAMES ${CMAKE_OBJDUMP} objdump REQUIRED)
set(HALVEX_WINEPREFIX "${PROJECT_BINARY_DIR}/wineprefix" CACHE PATH "The wine prefix the Windows tests run in")
set(wine_environment
  "WINEPREFIX=${HALVEX_WINEPREFIX}" "WINEDEBUG=-all" "WINEDLLOVERRIDES=mscoree,mshtml=")

add_test(NAME windows.exports
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check-dll.sh ${HALVEX_OBJDUMP} $<TARGET_FILE:halvex>
          ${HALVEX_WINDOWS_ARCH} ${PROJECT_SOURCE_DIR}/include/halvex.h)

set(simulator "")
if(TARGET halvex_sim_ftd2xx)
  set(simulator $<TARGET_FILE:halvex_sim_ftd2xx>)
endif()
add_test(NAME windows.package
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check-package.sh ${HALVEX_PACKAGE_DIR} ${HALVEX_ZIP}
          $<TARGET_FILE:halvex> $<TARGET_LINKER_FILE:halvex> ${HALVEX_DEF_FILE} ${PROJECT_SOURCE_DIR}/include
          ${PROJECT_SOURCE_DIR}/LICENSE ${simulator})

# The prefix is made once, before the first program runs in it.
add_test(NAME windows.wineprefix
  COMMAND sh -c "test -f \"$WINEPREFIX/system.reg\" || wineboot --init")
set_tests_properties(windows.wineprefix PROPERTIES
  ENVIRONMENT "${wine_environment}" FIXTURES_SETUP wineprefix TIMEOUT 600)

# halvex_wine_test(<name> <target>): runs the program under wine.
function(halvex_wine_test name target)
  add_test(NAME ${name} COMMAND ${HALVEX_WINE} $<TARGET_FILE:${target}>)
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "${wine_environment}" FIXTURES_REQUIRED wineprefix TIMEOUT 300)
endfunction()

# The GoogleTest programs, beside halvex.dll and the fake driver built as
# ftd2xx.dll (it exports the bus too, for the tests to script it): the
# Windows suite (loading by name, the stack on 32-bit, load and unload,
# threads, the end of the process) and the behaviour tests of every
# subsystem, the same sources as on Linux. Each program is one test.
include(HalvexGoogleTest)
halvex_fake_library(SOURCES ${CMAKE_CURRENT_LIST_DIR}/exit_witness.cpp)
set(fake_dir "${PROJECT_BINARY_DIR}/fake")

set(wine_programs "")
# halvex_wine_gtest(<name> <sources...>)
function(halvex_wine_gtest name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE halvex_fake halvex_fake_driver GTest::gmock GTest::gtest GTest::gtest_main)
  halvex_wine_test(windows.${name} ${name})
  set(wine_programs ${wine_programs} ${name} PARENT_SCOPE)
endfunction()

halvex_wine_gtest(wine_suite ${CMAKE_CURRENT_LIST_DIR}/wine_suite.cpp)
foreach(subsystem device port pattern option)
  halvex_wine_gtest(wine_${subsystem}_test ${PROJECT_SOURCE_DIR}/tests/${subsystem}_test.cpp)
endforeach()

add_executable(halvex_link_all ${CMAKE_CURRENT_LIST_DIR}/link_all.c)
target_link_libraries(halvex_link_all PRIVATE halvex)
halvex_wine_test(windows.import_library halvex_link_all)

foreach(program ${wine_programs} halvex_link_all)
  set_target_properties(${program} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${fake_dir})
  target_link_options(${program} PRIVATE -static -static-libgcc -static-libstdc++)
  add_dependencies(${program} halvex_fake_driver)
  halvex_warnings(${program})
endforeach()

# The demo on simulated boards: demo.exe beside halvex.dll and the simulator
# built as ftd2xx.dll, as a Windows user would run it.
if(TARGET demo AND TARGET halvex_sim_ftd2xx)
  set(demo_dir "${PROJECT_BINARY_DIR}/wine/demo")
  halvex_stage(halvex_wine_demo_stage ${demo_dir} demo halvex halvex_sim_ftd2xx)
  add_test(NAME windows.demo COMMAND ${HALVEX_WINE} ${demo_dir}/demo.exe)
  set_tests_properties(windows.demo PROPERTIES
    ENVIRONMENT "${wine_environment}" FIXTURES_REQUIRED wineprefix TIMEOUT 300)
  # The same traced with HALVEX_TRACE, and replayed from the trace.
  add_test(NAME windows.trace
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check-trace.sh ${HALVEX_WINE} ${demo_dir}/demo.exe
            ${PROJECT_BINARY_DIR}/wine/trace)
  set_tests_properties(windows.trace PROPERTIES
    ENVIRONMENT "${wine_environment}" FIXTURES_REQUIRED wineprefix TIMEOUT 300)
endif()
