# Read by cpack before it builds a package. Without dpkg-shlibdeps CPack quietly leaves the
# Depends field out, and a package that installs cleanly would then start on no machine
# that lacks its libraries: refuse to build it instead.
if(CPACK_GENERATOR STREQUAL "DEB")
  find_program(ZARN_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(NOT ZARN_DPKG_SHLIBDEPS)
    message(FATAL_ERROR "dpkg-shlibdeps is missing (Debian package dpkg-dev): the package "
                        "would declare no dependencies")
  endif()
endif()
