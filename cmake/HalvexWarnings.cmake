# Warnings are errors everywhere; the library's own code is held to more.
function(halvex_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /WX)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror -Wshadow)
  endif()
endfunction()

function(halvex_strict_warnings target)
  halvex_warnings(${target})
  if(NOT MSVC)
    target_compile_options(${target} PRIVATE -Wconversion -Wsign-conversion -Wold-style-cast -Wcast-qual
                                             -Wnon-virtual-dtor -Wundef)
  endif()
endfunction()
