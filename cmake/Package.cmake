# A Debian package of both programs and their manual pages: cpack -G DEB in
# the build folder.
set(CPACK_PACKAGE_NAME modtools)
set(CPACK_PACKAGE_VERSION 2.15.0)
set(CPACK_PACKAGE_CONTACT "modtools developers <modtools@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "finds music modules hidden inside files (sonarex) and cleans MOD files (patsweep)")
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
# sonarex opens libarchive and libopenmpt when it needs them rather than
# linking them, so dpkg-shlibdeps cannot see them: their packages are named
# here. The linked libraries' packages (ncursesw, libstdc++) are those
# dpkg-shlibdeps finds.
set(MODTOOLS_OPENED_LIBRARIES "libarchive13, libopenmpt0")
find_program(MODTOOLS_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(MODTOOLS_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${MODTOOLS_OPENED_LIBRARIES}")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${MODTOOLS_OPENED_LIBRARIES}, libncursesw6, libstdc++6")
endif()
include(CPack)
