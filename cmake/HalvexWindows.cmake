# The Windows builds (mingw-w64, 64-bit and 32-bit): halvex.dll with its
# exports fixed by windows/halvex-<arch>.def, the import library of the
# driver's ftd2xx.dll made from windows/ftd2xx-<arch>.def, and drop-in
# ftd2xx.dll builds of our own drivers.
#
# 32-bit: every entry point is stdcall. halvex.dll and our ftd2xx.dll builds
# are linked with --kill-at, so their exports carry no @N; the import
# libraries are made with `dlltool --kill-at`, so a caller's decorated
# references (DioOpen@4, FT_Open@8) bind to the plain names.

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(HALVEX_WINDOWS_ARCH x64)
  set(HALVEX_WINDOWS_BITS 64)
  set(_halvex_kill_at "")
else()
  set(HALVEX_WINDOWS_ARCH x86)
  set(HALVEX_WINDOWS_BITS 32)
  set(_halvex_kill_at --kill-at)
endif()
enable_language(RC)
set(HALVEX_DEF_FILE "${PROJECT_SOURCE_DIR}/windows/halvex-${HALVEX_WINDOWS_ARCH}.def")
set(HALVEX_FTD2XX_DEF_FILE "${PROJECT_SOURCE_DIR}/windows/ftd2xx-${HALVEX_WINDOWS_ARCH}.def")

if(NOT CMAKE_DLLTOOL)
  string(REGEX REPLACE "gcc(-[^/]*)?$" "dlltool" _halvex_dlltool "${CMAKE_C_COMPILER}")
  find_program(CMAKE_DLLTOOL NAMES ${_halvex_dlltool} dlltool REQUIRED)
endif()

# The import library of ftd2xx.dll: the 13 driver operations, nothing of the
# vendor's. Made when configuring; the .def is a configure dependency.
set(HALVEX_FTD2XX_IMPORT_LIBRARY "${PROJECT_BINARY_DIR}/windows/ftd2xx.lib")
file(MAKE_DIRECTORY "${PROJECT_BINARY_DIR}/windows")
execute_process(
  COMMAND ${CMAKE_DLLTOOL} ${_halvex_kill_at} --input-def ${HALVEX_FTD2XX_DEF_FILE} --dllname ftd2xx.dll
          --output-lib ${HALVEX_FTD2XX_IMPORT_LIBRARY}
  RESULT_VARIABLE _halvex_rc)
if(NOT _halvex_rc EQUAL 0)
  message(FATAL_ERROR "halvex: dlltool could not make ${HALVEX_FTD2XX_IMPORT_LIBRARY}")
endif()
set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${HALVEX_FTD2XX_DEF_FILE})

# Links that need no mingw runtime DLL beside them.
function(_halvex_static_runtime target)
  target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++ "LINKER:--no-undefined")
endfunction()

# The version resource every halvex.dll carries.
configure_file(${PROJECT_SOURCE_DIR}/windows/halvex.rc.in ${PROJECT_BINARY_DIR}/windows/halvex.rc @ONLY)

# halvex_windows_dll(<target>): called by halvex_add_library on Windows.
# Names the DLL halvex.dll, exports exactly what the .def lists, gives it
# its version resource, and replaces the linker's import library (which
# would lose the stdcall decorations on 32-bit) with one made by dlltool from
# the same .def: halvex.lib.
function(halvex_windows_dll target)
  target_sources(${target} PRIVATE ${PROJECT_BINARY_DIR}/windows/halvex.rc)
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    IMPORT_PREFIX ""
    IMPORT_SUFFIX ".lib")
  _halvex_static_runtime(${target})
  target_link_options(${target} PRIVATE "${HALVEX_DEF_FILE}")
  if(_halvex_kill_at)
    target_link_options(${target} PRIVATE "LINKER:${_halvex_kill_at}")
  endif()
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${HALVEX_DEF_FILE}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_DLLTOOL} ${_halvex_kill_at} --input-def ${HALVEX_DEF_FILE} --dllname halvex.dll
            --output-lib $<TARGET_LINKER_FILE:${target}>
    VERBATIM)
endfunction()

# halvex_ftd2xx_dll(<target> [SOURCES <files...>] [LIBRARIES <static libraries...>]
#                   OUTPUT_DIRECTORY <dir>)
#
# A drop-in ftd2xx.dll from one of our drivers: the whole of LIBRARIES and
# SOURCES linked into a DLL exporting the 13 driver operations as the
# vendor's DLL does, and whatever its sources mark __declspec(dllexport)
# (the fake driver's bus, for the tests that script it), with an import
# library. Nothing depends on how the generator hands the objects to the
# linker.
function(halvex_ftd2xx_dll target)
  cmake_parse_arguments(ARG "" "OUTPUT_DIRECTORY" "SOURCES;LIBRARIES" ${ARGN})
  add_library(${target} SHARED ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    OUTPUT_NAME ftd2xx
    IMPORT_PREFIX ""
    IMPORT_SUFFIX ".lib"
    RUNTIME_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIRECTORY}
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${target})
  foreach(lib IN LISTS ARG_LIBRARIES)
    target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}>")
  endforeach()
  _halvex_static_runtime(${target})
  target_link_options(${target} PRIVATE "${HALVEX_FTD2XX_DEF_FILE}")
  if(_halvex_kill_at)
    target_link_options(${target} PRIVATE "LINKER:${_halvex_kill_at}")
  endif()
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${HALVEX_FTD2XX_DEF_FILE}")
endfunction()
