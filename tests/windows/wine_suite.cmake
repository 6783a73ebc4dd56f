# The Windows tests, included by windows/CMakeLists.txt in the mingw builds
# (GoogleTest is not available there): the export and import tables of
# halvex.dll, and programs run under wine in a prefix of the build tree.
find_program(HALVEX_WINE wine REQUIRED)
find_program(HALVEX_WINESERVER wineserver)
find_program(HALVEX_OBJDUMP NAMES ${CMAKE_OBJDUMP} objdump REQUIRED)
set(HALVEX_WINEPREFIX "${PROJECT_BINARY_DIR}/wineprefix" CACHE PATH "The wine prefix the Windows tests run in")
set(wine_environment
  "WINEPREFIX=${HALVEX_WINEPREFIX}" "WINEDEBUG=-all" "WINEDLLOVERRIDES=mscoree,mshtml=")

add_test(NAME windows.exports
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check-dll.sh ${HALVEX_OBJDUMP} $<TARGET_FILE:halvex>
          ${HALVEX_WINDOWS_ARCH} ${PROJECT_SOURCE_DIR}/include/halvex.h)
