# What `cmake --install` puts in place, and the Debian package CPack makes of
# it (`cpack -G DEB` in a release build configured with
# -DCMAKE_INSTALL_PREFIX=/usr, as scripts/package-check does):
#   bin/teleslice
#   share/man/man1/teleslice.1.gz      built from doc/teleslice.1.scd by scdoc
#   share/bash-completion/completions/teleslice
#   share/zsh/vendor-completions/_teleslice (site-functions outside /usr)
#   share/teleslice/                   the bundled sample and its pages
#   share/doc/teleslice/copyright, changelog.gz  as Debian policy asks of a package
include(GNUInstallDirs)

find_program(TELESLICE_SCDOC scdoc REQUIRED)
find_program(TELESLICE_GZIP gzip REQUIRED)

set(TELESLICE_SAMPLE_INSTALL_DIR ${CMAKE_INSTALL_FULL_DATADIR}/teleslice)

# The manual: scdoc source with the version and the sample's installed place
# filled in, built into roff (told not to hyphenate, which would split
# option names), then compressed as Debian installs manuals (-n: no name or
# time stamp, so the same source gives the same bytes).
set(TELESLICE_MANUAL_DIR ${PROJECT_BINARY_DIR}/doc)
configure_file(${PROJECT_SOURCE_DIR}/doc/teleslice.1.scd ${TELESLICE_MANUAL_DIR}/teleslice.1.scd @ONLY)
add_custom_command(
    OUTPUT ${TELESLICE_MANUAL_DIR}/teleslice.1 ${TELESLICE_MANUAL_DIR}/teleslice.1.gz
    COMMAND sh -c "'${TELESLICE_SCDOC}' < teleslice.1.scd | sed '/^\\.TH /a .nh' > teleslice.1"
    COMMAND sh -c "'${TELESLICE_GZIP}' -9n < teleslice.1 > teleslice.1.gz"
    DEPENDS ${TELESLICE_MANUAL_DIR}/teleslice.1.scd
    WORKING_DIRECTORY ${TELESLICE_MANUAL_DIR}
    COMMENT "Building the manual page teleslice(1)"
    VERBATIM)
add_custom_target(teleslice_manual ALL DEPENDS ${TELESLICE_MANUAL_DIR}/teleslice.1.gz)

install(TARGETS teleslice RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${TELESLICE_MANUAL_DIR}/teleslice.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# bash-completion loads completions/NAME on first use of NAME. zsh searches
# vendor-completions for packaged completions on Debian and site-functions
# under /usr/local.
install(FILES ${PROJECT_SOURCE_DIR}/doc/completions/teleslice.bash
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME teleslice)
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(TELESLICE_ZSH_COMPLETIONS ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
else()
    set(TELESLICE_ZSH_COMPLETIONS ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/doc/completions/_teleslice DESTINATION ${TELESLICE_ZSH_COMPLETIONS})

# The sample is made by the build (tools/CMakeLists.txt) from the pages text.
if(TARGET teleslice_sample)
    install(FILES
        ${PROJECT_BINARY_DIR}/sample/sample.vbi
        ${PROJECT_BINARY_DIR}/sample/pages.t42
        ${PROJECT_SOURCE_DIR}/sample/pages.txt
        DESTINATION ${CMAKE_INSTALL_DATADIR}/teleslice)
endif()

# Who answers for the package: its Maintainer field and the changelog's
# trailer lines. An address of the reserved .invalid domain, since the
# project has no mail host of its own.
set(TELESLICE_MAINTAINER "teleslice developers <teleslice@users.noreply.invalid>")

# The copyright file and the changelog (in Debian's format, which
# dpkg-parsechangelog reads), compressed as Debian keeps them.
install(FILES ${PROJECT_SOURCE_DIR}/doc/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/teleslice)
configure_file(${PROJECT_SOURCE_DIR}/doc/changelog.in ${TELESLICE_MANUAL_DIR}/changelog @ONLY)
add_custom_command(
    OUTPUT ${TELESLICE_MANUAL_DIR}/changelog.gz
    COMMAND sh -c "'${TELESLICE_GZIP}' -9n < changelog > changelog.gz"
    DEPENDS ${TELESLICE_MANUAL_DIR}/changelog
    WORKING_DIRECTORY ${TELESLICE_MANUAL_DIR}
    VERBATIM)
add_custom_target(teleslice_changelog ALL DEPENDS ${TELESLICE_MANUAL_DIR}/changelog.gz)
install(FILES ${TELESLICE_MANUAL_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/teleslice)

# The Debian package. Its library dependencies come from dpkg-shlibdeps (in
# dpkg-dev), which reads what the program links; man-db and bash-completion
# only make the manual and the completions work, so they are suggestions.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME teleslice)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "teletext pages and subtitles from raw VBI captures")
set(CPACK_PACKAGE_DESCRIPTION "\
teleslice slices World System Teletext packets out of the raw samples of
the vertical blanking interval of analog television, through its own codec:
a kernel-mode stream class minidriver, which the command-line tool loads
into a stand-in of its platform and runs captures through. The tool writes
the packets as T42, assembles teletext pages and prints them as text or
writes them as HTML in the teletext colours, with their links, and writes
subtitle pages as SRT or WebVTT subtitles. Pages show in the character
sets of their languages, with the characters Level 1.5 enhancements place:
English, German, Swedish, Finnish, Hungarian, Italian, French, Portuguese,
Spanish, Czech, Slovak, Polish, Turkish, Croatian, Rumanian, Estonian,
Lettish, Lithuanian, Serbian, Russian, Bulgarian, Ukrainian, Greek, Hebrew
and Arabic. It also composes pages from text and synthesises test
captures.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TELESLICE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "man-db, bash-completion")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
include(CPack)
