# Installing the program and packaging it.
#
# On Linux, `cmake --install` puts the program, its compressed manual page,
# the copyright file and the compressed changelog under CMAKE_INSTALL_PREFIX
# (or --prefix) and honours DESTDIR for staged installs; `cpack` builds a
# Debian package with the same files under /usr and a lintian override, for
# the processor the build is for (its Debian architecture, cross-built or not).
#
# On Windows the program, a README, the licence and the manual page rendered
# as HTML go side by side into one folder; with MARROWQUINT_PACKAGE on,
# tools/package.sh packs that folder into the zip named in package-name.txt.
#
# Every package takes its version from the project version.
include(GNUInstallDirs)

option(MARROWQUINT_PACKAGE
  "Windows: build the README and the HTML manual page for the zip package (needs mandoc)" OFF)

if(WIN32)
  install(TARGETS marrowquint RUNTIME DESTINATION .)
else()
  install(TARGETS marrowquint RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# The page and the packages belong to the program's own build, not to a
# project that includes this one.
if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()

# Installing and packaging always follow a build of the folder (the
# Makefile's targets), so cpack's install step does not check the whole
# build once more: that check took it longer than the packaging itself.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(MARROWQUINT_PAGE ${CMAKE_CURRENT_SOURCE_DIR}/man/marrowquint.1)

if(NOT WIN32)
  # The manual page and the changelog are installed compressed, as Debian
  # expects them; -n keeps the name and time stamp out of the archive so
  # that rebuilds are identical. The changelog is the project's CHANGELOG,
  # in Debian's changelog format: for a package of the project's own
  # version (no Debian revision) it is the package's changelog too.
  set(MARROWQUINT_PAGE_GZ ${CMAKE_CURRENT_BINARY_DIR}/marrowquint.1.gz)
  set(MARROWQUINT_CHANGELOG_GZ ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
  add_custom_command(
    OUTPUT ${MARROWQUINT_PAGE_GZ}
    COMMAND gzip -9 -n -c ${MARROWQUINT_PAGE} > ${MARROWQUINT_PAGE_GZ}
    DEPENDS ${MARROWQUINT_PAGE}
    COMMENT "Compressing the manual page"
    VERBATIM)
  add_custom_command(
    OUTPUT ${MARROWQUINT_CHANGELOG_GZ}
    COMMAND gzip -9 -n -c ${CMAKE_CURRENT_SOURCE_DIR}/CHANGELOG > ${MARROWQUINT_CHANGELOG_GZ}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/CHANGELOG
    COMMENT "Compressing the changelog"
    VERBATIM)
  add_custom_target(compressed_documents ALL DEPENDS ${MARROWQUINT_PAGE_GZ} ${MARROWQUINT_CHANGELOG_GZ})
  install(FILES ${MARROWQUINT_PAGE_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # The changelog, and the licence in the machine-readable form Debian
  # reads.
  install(FILES ${MARROWQUINT_CHANGELOG_GZ} ${CMAKE_CURRENT_SOURCE_DIR}/packaging/copyright
    DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # For the Debian package only (a plain install leaves it out): lintian
  # takes the static program for a library, and the override says why that
  # does not hold.
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/packaging/lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
    RENAME ${PROJECT_NAME}
    COMPONENT debian EXCLUDE_FROM_ALL)

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
  set(CPACK_PACKAGE_VENDOR "marrowquint developers")
  set(CPACK_PACKAGE_CONTACT "marrowquint developers <maintainers@marrowquint.invalid>")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "five trials of the range product of two integers")
  set(CPACK_STRIP_FILES ON)
  set(CPACK_PACKAGE_DESCRIPTION
      "marrowquint prompts five times for a pair of integers, writes each pair\n"
      "back in fixed-width fields and ends the line with the wrapping 32-bit\n"
      "product of the integers from the first up to the second. Malformed,\n"
      "negative or missing input ends it with a one-line report on standard\n"
      "error and exit status 1.")
  string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION misc)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # The architecture of the program, not of the machine that builds it: a
  # cross build is told its Debian architecture (mk/linux-cross.mk, from
  # its table); a native build is the machine's own, as dpkg names it.
  set(MARROWQUINT_DEBIAN_ARCH "" CACHE STRING "the Debian architecture of the program's package")
  if(NOT MARROWQUINT_DEBIAN_ARCH AND NOT CMAKE_CROSSCOMPILING)
    execute_process(COMMAND dpkg --print-architecture
      OUTPUT_VARIABLE MARROWQUINT_DPKG_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(MARROWQUINT_DEBIAN_ARCH)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${MARROWQUINT_DEBIAN_ARCH})
  elseif(MARROWQUINT_DPKG_ARCH)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${MARROWQUINT_DPKG_ARCH})
  elseif(MARROWQUINT_ARCH STREQUAL "aarch64")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  else()
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
  endif()
  # The Depends line comes from the built program (DebianDepends.cmake),
  # when cpack runs.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/DebianDepends.cmake)
  set(CPACK_MARROWQUINT_PROGRAM ${CMAKE_CURRENT_BINARY_DIR}/marrowquint)
  set(CPACK_MARROWQUINT_READELF ${CMAKE_READELF})
  # Everything a plain install installs, and the override.
  set(CPACK_INSTALL_CMAKE_PROJECTS
    ${CMAKE_CURRENT_BINARY_DIR} ${PROJECT_NAME} ALL /
    ${CMAKE_CURRENT_BINARY_DIR} ${PROJECT_NAME} debian /)
  include(CPack)
elseif(MARROWQUINT_PACKAGE)
  find_program(MANDOC mandoc REQUIRED)
  if(MARROWQUINT_ARCH STREQUAL "x86_64")
    set(MARROWQUINT_WINDOWS_ARCH x64)
    set(MARROWQUINT_WINDOWS_EDITION "64-bit Windows (x64)")
  else()
    set(MARROWQUINT_WINDOWS_ARCH x86)
    set(MARROWQUINT_WINDOWS_EDITION "32-bit Windows (x86)")
  endif()
  math(EXPR MARROWQUINT_STACK_MIB "${MARROWQUINT_STACK_SIZE} / 1048576")

  # The README is written with CR LF line ends, as Windows editors expect.
  set(MARROWQUINT_README ${CMAKE_CURRENT_BINARY_DIR}/README.txt)
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/packaging/README-windows.txt.in
    ${MARROWQUINT_README} @ONLY NEWLINE_STYLE CRLF)

  # Windows has no man; the page goes along as HTML for a browser.
  set(MARROWQUINT_PAGE_HTML ${CMAKE_CURRENT_BINARY_DIR}/marrowquint.html)
  add_custom_command(
    OUTPUT ${MARROWQUINT_PAGE_HTML}
    COMMAND ${MANDOC} -Thtml ${MARROWQUINT_PAGE} > ${MARROWQUINT_PAGE_HTML}
    DEPENDS ${MARROWQUINT_PAGE}
    COMMENT "Rendering the manual page as HTML"
    VERBATIM)
  add_custom_target(manual_page_html ALL DEPENDS ${MARROWQUINT_PAGE_HTML})

  # The licence, with CR LF line ends like the README.
  set(MARROWQUINT_LICENSE ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt)
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/LICENSE ${MARROWQUINT_LICENSE} @ONLY NEWLINE_STYLE CRLF)

  install(FILES ${MARROWQUINT_README} ${MARROWQUINT_LICENSE} ${MARROWQUINT_PAGE_HTML} DESTINATION .)

  # The zip's name, which is also the name of the one folder inside it.
  # tools/package.sh makes the zip rather than cpack, whose zips carry local
  # times and the builder's user and group ids.
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/package-name.txt
    CONTENT "${PROJECT_NAME}-${PROJECT_VERSION}-windows-${MARROWQUINT_WINDOWS_ARCH}\n")
endif()
