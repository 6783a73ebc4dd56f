# halvex.3 from the page Doxygen writes for halvex.h: the same text under the
# library's own name, without the date of the build.
#   cmake -DIN=<halvex.h.3> -DOUT=<halvex.3> -DVERSION=<x.y.z> -P halvex-man.cmake
file(READ "${IN}" page)
string(REGEX REPLACE "^\\.TH \"halvex\\.h\" 3 \"[^\"]*\" \"[^\"]*\"" ".TH \"HALVEX\" 3 \"\" \"halvex ${VERSION}\"" page
                     "${page}")
string(REPLACE "halvex.h \\- halvex: control" "halvex \\- control" page "${page}")
string(FIND "${page}" ".TH \"HALVEX\"" at)
if(at LESS 0)
  message(FATAL_ERROR "halvex-man.cmake: ${IN} does not look like Doxygen's page for halvex.h")
endif()
file(WRITE "${OUT}" "${page}")
