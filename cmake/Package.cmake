# A Debian package of both programs and their manual pages: cpack -G DEB in
# the build folder. The programs in it are stripped (21 MB of sonarex's
# debug information left out); those of the build folder keep theirs.
include(GNUInstallDirs)
set(CPACK_PACKAGE_NAME modtools)
set(CPACK_PACKAGE_VERSION 2.15.0)
set(MODTOOLS_MAINTAINER "modtools developers <modtools@example.org>"
    CACHE STRING "The Maintainer of the Debian package")
set(CPACK_PACKAGE_CONTACT "${MODTOOLS_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find music modules hidden in files; make MOD files smaller")
set(CPACK_PACKAGE_DESCRIPTION
    "sonarex finds tracker music modules (MOD, S3M, XM, IT and many more)\n"
    "hidden inside other files, such as game data files, disk images and\n"
    "archives, and copies them out with their exact lengths: interactively in\n"
    "an 80 x 25 text-mode program, or from the command line.\n"
    "\n"
    "patsweep makes MOD files smaller by purging the patterns the song never\n"
    "plays and the sample data no played note uses, replacing each file safely.")
string(CONCAT CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_STRIP_FILES ON)
# sonarex opens libarchive and libopenmpt when it needs them rather than
# linking them, so dpkg-shlibdeps cannot see them: their packages are named
# here. The linked libraries' packages (ncursesw, libstdc++; libancient, which
# sonarex's decruncher links) are those dpkg-shlibdeps finds.
set(MODTOOLS_OPENED_LIBRARIES "libarchive13, libopenmpt0")
find_program(MODTOOLS_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(MODTOOLS_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${MODTOOLS_OPENED_LIBRARIES}")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "${MODTOOLS_OPENED_LIBRARIES}, libancient2, libncursesw6, libstdc++6")
endif()

# What Debian requires of every package: the copyright file and, for a
# package that is its own source, the changelog, compressed.
configure_file(${PROJECT_SOURCE_DIR}/dist/debian/changelog.in ${CMAKE_BINARY_DIR}/dist/changelog
               @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/dist/changelog.gz
  COMMAND gzip -9nkf changelog
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/dist
  DEPENDS ${CMAKE_BINARY_DIR}/dist/changelog)
add_custom_target(package_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/dist/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/dist/debian/copyright ${CMAKE_BINARY_DIR}/dist/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
include(CPack)
