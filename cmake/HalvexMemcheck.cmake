# halvex_memcheck(<target> [ARGS <arguments...>] [ENVIRONMENT <VAR=value...>])
#
# Registers the test memcheck.<target>: the program run once with all its
# cases under valgrind's memcheck, labelled memcheck. Any memory error and
# any definite or indirect leak fails it. `ctest --preset memcheck` runs them
# (tools/test-stages/60-memcheck.sh); the dev preset leaves them out. Each
# unit and simulator program registers itself beside its definition; nothing
# is registered without valgrind, on Windows or in a sanitizer build.
find_program(HALVEX_VALGRIND valgrind)

function(halvex_memcheck target)
  if(NOT HALVEX_VALGRIND OR WIN32 OR CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "ARGS;ENVIRONMENT" ${ARGN})
  add_test(NAME memcheck.${target}
           COMMAND ${HALVEX_VALGRIND} --quiet --error-exitcode=97 --leak-check=full
                   --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect
                   $<TARGET_FILE:${target}> ${ARG_ARGS})
  set_tests_properties(memcheck.${target} PROPERTIES LABELS memcheck TIMEOUT 900)
  if(ARG_ENVIRONMENT)
    set_tests_properties(memcheck.${target} PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
endfunction()
