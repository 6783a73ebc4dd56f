# Installs the udev rule: run by `cmake --install` (component halvex_udev),
# with HALVEX_UDEV_RULE (the file), HALVEX_UDEV_RULES_DIR (the cache
# variable) and HALVEX_UDEV_SYSTEM_DIR (udev's own rules directory, from
# pkg-config when it was found) set by the install code before it.
#
# Where it goes, for the prefix installed to:
#   HALVEX_UDEV_RULES_DIR set   there (relative: under the prefix)
#   /usr                        udev's own rules directory (a packaged install)
#   /usr/local                  /etc/udev/rules.d (a local install: udev reads
#                               nothing under /usr/local)
#   any other prefix            <prefix>/lib/udev/rules.d, where udev does not
#                               look: the message says what to run
# Then one message says where the rule went and what to run next.
set(prefix "${CMAKE_INSTALL_PREFIX}")
if(NOT HALVEX_UDEV_RULES_DIR STREQUAL "")
  set(dir "${HALVEX_UDEV_RULES_DIR}")
  if(NOT IS_ABSOLUTE "${dir}")
    set(dir "${prefix}/${dir}")
  endif()
elseif(prefix STREQUAL "/usr")
  set(dir "${HALVEX_UDEV_SYSTEM_DIR}")
elseif(prefix STREQUAL "/usr/local")
  set(dir "/etc/udev/rules.d")
else()
  set(dir "${prefix}/lib/udev/rules.d")
endif()
file(INSTALL DESTINATION "${dir}" TYPE FILE FILES "${HALVEX_UDEV_RULE}")

get_filename_component(name "${HALVEX_UDEV_RULE}" NAME)
set(reload "udevadm control --reload-rules && udevadm trigger --subsystem-match=usb --attr-match=idVendor=0403")
set(read_by_udev /etc/udev/rules.d /usr/lib/udev/rules.d /lib/udev/rules.d "${HALVEX_UDEV_SYSTEM_DIR}")
list(FIND read_by_udev "${dir}" read)
if(read EQUAL -1)
  message(STATUS "halvex: udev does not read ${dir}; to give users the boards, as root: "
                 "install -m 644 ${dir}/${name} /etc/udev/rules.d/ && ${reload}")
elseif(NOT "$ENV{DESTDIR}" STREQUAL "")
  message(STATUS "halvex: the udev rule is staged under DESTDIR for ${dir}; udev reads it once the tree is installed")
else()
  message(STATUS "halvex: udev reads the rule from ${dir}; to apply it to boards plugged in now, as root: ${reload}")
endif()
