# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) once the components are installed in
# their staging folders and before the packages are made: tells
# dpkg-shlibdeps, in each package's folder, that libhalvex.so.1 comes from
# libhalvex1, so that a package linking it depends on that package. Only
# the packages with programs link it; CPack removes the folder debian/ again
# once dpkg-shlibdeps has run.
file(GLOB halvex_staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(dir IN LISTS halvex_staged)
  if(IS_DIRECTORY "${dir}/usr/bin")
    file(WRITE "${dir}/debian/shlibs.local" "libhalvex 1 libhalvex1 (>= ${CPACK_PACKAGE_VERSION})\n")
  endif()
endforeach()
