# The Windows tests, included by windows/CMakeLists.txt in the mingw builds
# (GoogleTest is not available there): the export and import tables of
# halvex.dll, and programs run under wine in a prefix of the build tree.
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

# The behaviour suite and the import-library program, beside halvex.dll and
# the scripted driver built as ftd2xx.dll (it exports the bus too, for the
# suite to script it).
set(scripted_dir "${PROJECT_BINARY_DIR}/wine/scripted")
halvex_ftd2xx_dll(ftd2xx_scripted_dll
  SOURCES ${PROJECT_SOURCE_DIR}/tests/scripted/scripted_driver.cpp ${CMAKE_CURRENT_LIST_DIR}/exit_witness.cpp
  EXPORT_ALL
  OUTPUT_DIRECTORY ${scripted_dir})
target_include_directories(ftd2xx_scripted_dll PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
halvex_warnings(ftd2xx_scripted_dll)
halvex_stage(halvex_wine_scripted_stage ${scripted_dir} halvex)

add_executable(halvex_wine_suite ${CMAKE_CURRENT_LIST_DIR}/wine_suite.cpp)
target_link_libraries(halvex_wine_suite PRIVATE ftd2xx_scripted_dll)
target_include_directories(halvex_wine_suite PRIVATE ${PROJECT_SOURCE_DIR}/include)

add_executable(halvex_link_all ${CMAKE_CURRENT_LIST_DIR}/link_all.c)
target_link_libraries(halvex_link_all PRIVATE halvex)

foreach(program halvex_wine_suite halvex_link_all)
  set_target_properties(${program} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${scripted_dir})
  target_link_options(${program} PRIVATE -static -static-libgcc -static-libstdc++)
  add_dependencies(${program} halvex_wine_scripted_stage)
  halvex_warnings(${program})
endforeach()
halvex_wine_test(windows.suite halvex_wine_suite)
halvex_wine_test(windows.import_library halvex_link_all)

# The version resource, read back through the loader's GetFileVersionInfo
# from the DLL in the package folder.
add_executable(halvex_version_info ${CMAKE_CURRENT_LIST_DIR}/version_info.c)
target_link_libraries(halvex_version_info PRIVATE version)
target_link_options(halvex_version_info PRIVATE -static -static-libgcc)
halvex_warnings(halvex_version_info)
add_test(NAME windows.version_resource COMMAND ${HALVEX_WINE} $<TARGET_FILE:halvex_version_info> halvex.dll
         WORKING_DIRECTORY ${HALVEX_PACKAGE_DIR})
string(REPLACE "." "\\." version_re "${PROJECT_VERSION}")
set_tests_properties(windows.version_resource PROPERTIES
  ENVIRONMENT "${wine_environment}" FIXTURES_REQUIRED wineprefix TIMEOUT 120
  PASS_REGULAR_EXPRESSION
  "FileVersion ${version_re}\\.0 ProductVersion ${version_re}\\.0 \"${version_re}\" \"halvex: [^\"]+ \\(${HALVEX_WINDOWS_BITS}-bit\\)\" \"[^\"]*MIT License\\.\"")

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
