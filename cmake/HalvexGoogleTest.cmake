# GoogleTest for the tests (GTest::gtest, GTest::gtest_main, GTest::gmock):
# Debian's build on Linux; for the Windows cross-builds, compiled with the
# mingw compilers from the sources Debian ships (package googletest).
if(TARGET GTest::gtest)
  return()
endif()
if(WIN32 AND CMAKE_CROSSCOMPILING)
  set(HALVEX_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest's sources, built for the Windows tests")
  if(NOT EXISTS "${HALVEX_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt")
    message(FATAL_ERROR "halvex: no GoogleTest sources in ${HALVEX_GOOGLETEST_SOURCE_DIR} (Debian: apt-get install "
                        "googletest), or configure with HALVEX_BUILD_WINE_TESTS=OFF")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${HALVEX_GOOGLETEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
else()
  find_package(GTest REQUIRED)
endif()
