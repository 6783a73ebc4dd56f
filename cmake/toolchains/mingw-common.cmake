# Shared by the mingw-w64 toolchain files: the compilers and binutils of one
# triplet, and searches limited to its sysroot so nothing of the build
# machine's own libraries (libftdi1, GoogleTest) is picked up.
# The compilers of the posix thread model: their C++ library has std::mutex,
# which GoogleTest needs (the win32 model's has none). Everything is linked
# statically, so no thread DLL goes beside halvex.dll.
set(CMAKE_C_COMPILER ${HALVEX_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${HALVEX_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${HALVEX_MINGW_TRIPLET}-windres)
find_program(CMAKE_DLLTOOL ${HALVEX_MINGW_TRIPLET}-dlltool REQUIRED)
find_program(CMAKE_OBJDUMP ${HALVEX_MINGW_TRIPLET}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${HALVEX_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} /usr/${HALVEX_MINGW_TRIPLET}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

