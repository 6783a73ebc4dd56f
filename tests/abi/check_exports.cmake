# cmake -DNM=<nm> -DLIBRARY=<libhalvex.so.1> -DEXPECTED=<exports.txt> -P check_exports.cmake
#
# The library's dynamic symbol table defines exactly the entry points listed
# in EXPECTED: none missing, and nothing else of its own (no driver function,
# no C++ symbol, no helper).
foreach(var NM LIBRARY EXPECTED)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_exports: ${var} is not set")
  endif()
endforeach()

execute_process(COMMAND "${NM}" -D --defined-only "${LIBRARY}"
                OUTPUT_VARIABLE table ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "check_exports: ${NM} failed on ${LIBRARY}: ${errors}")
endif()

# Lines read "<address> <type> <name>[@<version>]".
set(exported "")
string(REPLACE "\n" ";" lines "${table}")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] ([^@ ]+)")
    list(APPEND exported "${CMAKE_MATCH_1}")
  endif()
endforeach()

file(STRINGS "${EXPECTED}" expected)
list(FILTER expected EXCLUDE REGEX "^(#.*)?$")

set(missing ${expected})
list(REMOVE_ITEM missing ${exported})
set(extra ${exported})
list(REMOVE_ITEM extra ${expected})
list(LENGTH expected wanted)
list(LENGTH exported found)

if(missing OR extra)
  list(JOIN missing " " missing_text)
  list(LENGTH extra extras)
  if(extras GREATER 20)
    list(SUBLIST extra 0 20 extra)
    list(APPEND extra "... (${extras} in all)")
  endif()
  list(JOIN extra " " extra_text)
  message(FATAL_ERROR "${LIBRARY} exports ${found} symbols, ${wanted} expected\n"
                      "  missing: ${missing_text}\n  not expected: ${extra_text}")
endif()
message(STATUS "${LIBRARY}: exactly the ${wanted} entry points")
