if(WIN32)
  include(HalvexWindows)
endif()
include(HalvexFake)

# halvex_add_library(<target> DRIVER <ftdi|d2xx|sim|target> [FTD2XX_LIBRARY <file or target>]
#                    [OUTPUT_DIRECTORY <dir>])
#
# Links the core with exactly one driver into a shared libhalvex. DRIVER d2xx
# takes its FT_* functions from an external D2XX library at run time; on
# Windows, by default, from ftd2xx.dll (see HalvexWindows.cmake).
function(halvex_add_library target)
  cmake_parse_arguments(ARG "" "DRIVER;FTD2XX_LIBRARY;OUTPUT_DIRECTORY" "" ${ARGN})
  add_library(${target} SHARED $<TARGET_OBJECTS:halvex_core>)
  target_include_directories(${target} INTERFACE
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/include>
    $<INSTALL_INTERFACE:include>)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME halvex
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR})
  if(ARG_OUTPUT_DIRECTORY)
    set_target_properties(${target} PROPERTIES
      LIBRARY_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIRECTORY}
      RUNTIME_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIRECTORY}
      ARCHIVE_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIRECTORY})
  endif()
  if(WIN32)
    # halvex.dll: exports fixed by the module-definition file, no runtime DLL
    # beside it, and an import library callers link with.
    halvex_windows_dll(${target})
  else()
    # The version and the driver, as a note that halvexctl --version reads.
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src/device/build_note.cpp)
    target_compile_definitions(${target} PRIVATE HALVEX_NOTE_VERSION="${PROJECT_VERSION}"
                                                 HALVEX_NOTE_DRIVER="${ARG_DRIVER}")
    # Only the Dio entry points leave the library.
    target_link_options(${target} PRIVATE
      "LINKER:--version-script=${PROJECT_SOURCE_DIR}/cmake/halvex.map" "LINKER:--no-undefined")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${PROJECT_SOURCE_DIR}/cmake/halvex.map")
  endif()

  if(ARG_DRIVER STREQUAL "d2xx")
    set(lib "${ARG_FTD2XX_LIBRARY}")
    if(NOT lib AND NOT FTD2XX_LIBRARY AND WIN32)
      # ftd2xx.dll, bound at load through an import library of our own.
      set(lib "${HALVEX_FTD2XX_IMPORT_LIBRARY}")
    endif()
    if(NOT lib)
      if(NOT FTD2XX_LIBRARY)
        find_library(FTD2XX_LIBRARY ftd2xx)
      endif()
      set(lib "${FTD2XX_LIBRARY}")
    endif()
    if(NOT lib)
      message(FATAL_ERROR "HALVEX_DRIVER=d2xx needs FTD2XX_LIBRARY=/path/to/libftd2xx.so")
    endif()
    target_link_libraries(${target} PRIVATE ${lib})
  elseif(TARGET halvex_driver_${ARG_DRIVER})
    target_link_libraries(${target} PRIVATE halvex_driver_${ARG_DRIVER})
  else()
    message(FATAL_ERROR "halvex: unknown or unavailable driver '${ARG_DRIVER}'")
  endif()
endfunction()
