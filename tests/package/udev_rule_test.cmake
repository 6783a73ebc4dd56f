# Where `cmake --install --component halvex_udev` puts the udev rule, for
# each kind of prefix, and what it says to do next. Every install goes under
# a DESTDIR of its own in WORK, except the last, into a prefix in WORK.
#   cmake -DBUILD=<build dir> -DWORK=<scratch dir> -DSYSTEM_DIR=<udev's rules dir> -P udev_rule_test.cmake
file(REMOVE_RECURSE "${WORK}")
set(failures 0)

# install(<prefix> <DESTDIR or empty> <where the rule must be> <words the output must hold>)
function(check prefix destdir want words)
  if(destdir STREQUAL "")
    set(env "--unset=DESTDIR")
  else()
    set(env "DESTDIR=${destdir}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${env}
                          ${CMAKE_COMMAND} --install "${BUILD}" --component halvex_udev --prefix "${prefix}"
                  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(problem "")
  if(NOT code EQUAL 0)
    set(problem "the install failed (${code})")
  elseif(NOT EXISTS "${want}/60-halvex.rules")
    set(problem "no rule in ${want}")
  else()
    string(FIND "${out}" "${words}" at)
    if(at EQUAL -1)
      set(problem "the output does not say \"${words}\"")
    endif()
  endif()
  if(problem)
    message(SEND_ERROR "prefix ${prefix}: ${problem}\n${out}")
    math(EXPR failures "${failures} + 1")
    set(failures ${failures} PARENT_SCOPE)
  else()
    message(STATUS "prefix ${prefix}: ${want}/60-halvex.rules")
  endif()
endfunction()

check(/usr/local "${WORK}/local" "${WORK}/local/etc/udev/rules.d" "staged under DESTDIR for /etc/udev/rules.d")
check(/usr "${WORK}/packaged" "${WORK}/packaged${SYSTEM_DIR}" "staged under DESTDIR for ${SYSTEM_DIR}")
check(/opt/halvex "${WORK}/opt" "${WORK}/opt/opt/halvex/lib/udev/rules.d" "udev does not read /opt/halvex/lib/udev/rules.d")
check("${WORK}/prefix" "" "${WORK}/prefix/lib/udev/rules.d"
      "install -m 644 ${WORK}/prefix/lib/udev/rules.d/60-halvex.rules /etc/udev/rules.d/ && udevadm control --reload-rules")
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} of 4 installs of the udev rule went wrong")
endif()
