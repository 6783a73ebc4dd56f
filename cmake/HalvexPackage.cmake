# Debian packages, made by CPack's DEB generator from the install components:
#
#   libhalvex1      halvex_runtime, halvex_udev: the library and the udev rule
#   libhalvex-dev   halvex_development: headers, halvex.pc, the CMake package
#   halvexctl       halvex_tools: the command line with its man page and completion,
#                   and halvex-virtual-board with its man page
#   libhalvex-sim1  halvex_simulator: the library over the simulated bus, in
#                   a directory of its own (point the loader there)
#   libhalvex-tty1  halvex_tty: the library over the kernel's serial driver
#                   (build/dev/tty), likewise in a directory of its own
#   libhalvex-doc   halvex_doc: the HTML API reference (Architecture all), when
#                   Doxygen is found
#
#   cmake --build --preset dev --target package      build/dev/*.deb
#
# Dependencies come from dpkg-shlibdeps; lintian judges the result
# (tests/package/deb.sh, with the warnings we accept in debian/lintian-overrides).
if(WIN32 OR NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME halvex)
set(CPACK_PACKAGE_VENDOR "The halvex developers")
set(CPACK_PACKAGE_CONTACT "The halvex developers <halvex-devel@example.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/deb")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://halvex.example.org/")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
# Our own libhalvex.so.1 is found in the build tree while the packages are
# made, and belongs to libhalvex1.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${PROJECT_BINARY_DIR}")
set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/HalvexDebShlibs.cmake")

set(CPACK_COMPONENTS_ALL halvex_runtime halvex_development halvex_tools halvex_simulator)
set(CPACK_COMPONENT_HALVEX_RUNTIME_GROUP libhalvex1)
set(CPACK_COMPONENT_HALVEX_UDEV_GROUP libhalvex1)
list(APPEND CPACK_COMPONENTS_ALL halvex_udev)
set(CPACK_COMPONENT_HALVEX_DEVELOPMENT_GROUP libhalvex-dev)
set(CPACK_COMPONENT_HALVEX_TOOLS_GROUP halvexctl)
set(CPACK_COMPONENT_HALVEX_SIMULATOR_GROUP libhalvex-sim1)
list(APPEND CPACK_COMPONENTS_ALL halvex_tty)
set(CPACK_COMPONENT_HALVEX_TTY_GROUP libhalvex-tty1)
set(halvex_deb_packages libhalvex1:halvex_runtime libhalvex-dev:halvex_development halvexctl:halvex_tools
                        libhalvex-sim1:halvex_simulator libhalvex-tty1:halvex_tty)
if(TARGET docs)
  list(APPEND CPACK_COMPONENTS_ALL halvex_doc)
  set(CPACK_COMPONENT_HALVEX_DOC_GROUP libhalvex-doc)
  list(APPEND halvex_deb_packages libhalvex-doc:halvex_doc)
endif()

# Each package's description: its synopsis, a blank line, then paragraphs;
# CPack indents it for the control file. No summary line of the project's
# goes before it (CPack adds CPACK_PACKAGE_DESCRIPTION_SUMMARY unless it is
# left at CPack's default).
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CPACK_PACKAGE_NAME} built using CMake")
set(halvex_about "halvex controls USB digital-I/O boards, a microcontroller behind an FTDI
USB-serial bridge: port directions, byte-wide and 12-bit ports, the
pattern generator and the firmware's option channel, through 59 plain C
functions.")

set(CPACK_DEBIAN_LIBHALVEX1_PACKAGE_NAME libhalvex1)
set(CPACK_DEBIAN_LIBHALVEX1_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBHALVEX1_DESCRIPTION "library for USB digital-I/O boards
${halvex_about}

This package holds the shared library and the udev rule that gives the
users at the machine and the plugdev group access to the boards.")
set(CPACK_DEBIAN_LIBHALVEX1_PACKAGE_CONTROL_EXTRA
    "${PROJECT_SOURCE_DIR}/debian/libhalvex1/postinst;${PROJECT_SOURCE_DIR}/debian/libhalvex1/postrm;${PROJECT_SOURCE_DIR}/debian/libhalvex1/triggers")
set(CPACK_DEBIAN_LIBHALVEX1_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_LIBHALVEX-DEV_PACKAGE_NAME libhalvex-dev)
set(CPACK_DEBIAN_LIBHALVEX-DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_LIBHALVEX-DEV_PACKAGE_DEPENDS "libhalvex1 (= ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})")
set(CPACK_DEBIAN_LIBHALVEX-DEV_DESCRIPTION "library for USB digital-I/O boards - development files
${halvex_about}

This package holds the C header halvex.h, the C++17 wrapper halvex.hpp,
the pkg-config file and the CMake package (target halvex::halvex).")
if(TARGET docs)
  set(CPACK_DEBIAN_LIBHALVEX-DEV_PACKAGE_SUGGESTS libhalvex-doc)
endif()

set(CPACK_DEBIAN_HALVEXCTL_PACKAGE_NAME halvexctl)
set(CPACK_DEBIAN_HALVEXCTL_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_HALVEXCTL_DESCRIPTION "command line for USB digital-I/O boards
${halvex_about}

This package holds halvexctl: list the boards, read and write their
ports, drive the pattern generator, and find out why a board is not
found. It also holds halvex-virtual-board, which serves simulated boards
over USB/IP, so that they appear on the USB bus through vhci-hcd.")

set(CPACK_DEBIAN_LIBHALVEX-SIM1_PACKAGE_NAME libhalvex-sim1)
set(CPACK_DEBIAN_LIBHALVEX-SIM1_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBHALVEX-SIM1_DESCRIPTION "library for USB digital-I/O boards - simulated boards
${halvex_about}

This package holds the library built over a simulated bus, in a
directory of its own, /usr/lib/halvex/sim: a program linked against
halvex runs on simulated boards, unchanged, with LD_LIBRARY_PATH pointed
there.")

set(CPACK_DEBIAN_LIBHALVEX-TTY1_PACKAGE_NAME libhalvex-tty1)
set(CPACK_DEBIAN_LIBHALVEX-TTY1_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBHALVEX-TTY1_PACKAGE_SUGGESTS halvexctl)
set(CPACK_DEBIAN_LIBHALVEX-TTY1_DESCRIPTION "library for USB digital-I/O boards - through the kernel's tty driver
${halvex_about}

This package holds the library built over the kernel's own FTDI serial
driver, ftdi_sio: it reaches each board as /dev/ttyUSBn and finds it
through sysfs, so a user needs the board's tty, not its USB device.
Choose it on a machine where users are in the dialout group but may not
open the USB devices, or in a container given only the tty (and /sys).

It lies in a directory of its own, /usr/lib/halvex/tty: a program linked
against halvex reaches the boards through the ttys, unchanged, with
LD_LIBRARY_PATH pointed there, and halvexctl doctor then tells which ttys
belong to boards and who may open them.")

# The reference is the same on every architecture; CPack gives each
# component's package its own Architecture.
set(CPACK_DEBIAN_LIBHALVEX-DOC_PACKAGE_NAME libhalvex-doc)
set(CPACK_DEBIAN_LIBHALVEX-DOC_PACKAGE_SECTION doc)
set(CPACK_DEBIAN_LIBHALVEX-DOC_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_LIBHALVEX-DOC_DESCRIPTION "library for USB digital-I/O boards - API reference
${halvex_about}

This package holds the reference of the C API (halvex.h) and of the C++
wrapper (halvex.hpp) in HTML, made by Doxygen from the headers' comments:
every entry point with its parameters and return value, and the C++
classes.

Open ${CPACK_PACKAGING_INSTALL_PREFIX}/${HALVEX_INSTALL_HTMLDIR}/index.html in a browser.")

# The copyright file and the Debian changelog every package carries in
# /usr/share/doc/<package>/, installed only when its component is (CPack
# installs component by component).
include(GNUInstallDirs)
set(halvex_deb_doc "${PROJECT_BINARY_DIR}/debian-doc")
string(TIMESTAMP halvex_deb_date "%a, %d %b %Y %H:%M:%S +0000" UTC)  # SOURCE_DATE_EPOCH when set
foreach(pair IN LISTS halvex_deb_packages)
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 package)
  list(GET pair 1 component)
  file(MAKE_DIRECTORY "${halvex_deb_doc}/${package}")
  file(WRITE "${halvex_deb_doc}/${package}/changelog.Debian"
       "${package} (${PROJECT_VERSION}-1) unstable; urgency=medium\n\n"
       "  * Release ${PROJECT_VERSION}.\n\n"
       " -- ${CPACK_PACKAGE_CONTACT}  ${halvex_deb_date}\n")
  execute_process(COMMAND gzip -9nf "${halvex_deb_doc}/${package}/changelog.Debian" COMMAND_ERROR_IS_FATAL ANY)
  install(FILES "${PROJECT_SOURCE_DIR}/debian/copyright" "${halvex_deb_doc}/${package}/changelog.Debian.gz"
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
  # The lintian tags we accept, each with its reason, where lintian reads them.
  if(EXISTS "${PROJECT_SOURCE_DIR}/debian/lintian-overrides/${package}")
    install(FILES "${PROJECT_SOURCE_DIR}/debian/lintian-overrides/${package}"
            DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT ${component} EXCLUDE_FROM_ALL)
  endif()
endforeach()

# libhalvex-doc registers the reference with doc-base, as Debian's -doc
# packages do, so that doc-base's browsers list it.
if(TARGET docs)
  set(HALVEX_HTML "${CPACK_PACKAGING_INSTALL_PREFIX}/${HALVEX_INSTALL_HTMLDIR}")
  configure_file("${PROJECT_SOURCE_DIR}/debian/libhalvex-doc/doc-base.in" "${halvex_deb_doc}/libhalvex-doc/halvex" @ONLY)
  install(FILES "${halvex_deb_doc}/libhalvex-doc/halvex" DESTINATION ${CMAKE_INSTALL_DATADIR}/doc-base
          RENAME libhalvex-doc.halvex COMPONENT halvex_doc EXCLUDE_FROM_ALL)
endif()

include(CPack)
