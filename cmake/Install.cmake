# What `cmake --install` puts where, and the Debian package made of it (`cpack -G DEB`).
include(GNUInstallDirs)

set(LETTERDROP_BASH_COMPLETION_DIR "${CMAKE_INSTALL_DATADIR}/bash-completion/completions"
    CACHE STRING "Where the bash completion files go (relative: under the install prefix)")
set(LETTERDROP_MAINTAINER "Letterdrop developers <letterdrop@example.org>"
    CACHE STRING "The Debian package's Maintainer (name <address>)")

set(letterdrop_programs letterdrop letterdrop-send)
foreach(tool ld-mkboard ld-checkarea)
  if(TARGET ${tool})
    list(APPEND letterdrop_programs ${tool})
  endif()
endforeach()
install(TARGETS ${letterdrop_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages and the longer documents go in gzipped, as Debian's policy asks; man and
# zless read them as they are. gzip -n keeps the name and time out, so a rebuild of the
# same sources gives the same bytes.
find_program(LETTERDROP_GZIP gzip REQUIRED)
set(letterdrop_gzipped)
function(letterdrop_gzip source out)
  add_custom_command(OUTPUT ${out}
                     COMMAND ${LETTERDROP_GZIP} -9 -n -c ${source} > ${out}
                     DEPENDS ${source} VERBATIM)
  set(letterdrop_gzipped ${letterdrop_gzipped} ${out} PARENT_SCOPE)
endfunction()
set(doc_out ${PROJECT_BINARY_DIR}/doc)
file(MAKE_DIRECTORY ${doc_out})
foreach(page letterdrop letterdrop-send ld-checkarea ld-mkboard)
  letterdrop_gzip(${PROJECT_SOURCE_DIR}/man/${page}.1 ${doc_out}/${page}.1.gz)
  install(FILES ${doc_out}/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
foreach(doc README.md RELIABILITY.md BENCHMARKS.md)
  letterdrop_gzip(${PROJECT_SOURCE_DIR}/${doc} ${doc_out}/${doc}.gz)
  install(FILES ${doc_out}/${doc}.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
endforeach()

# A native package's changelog, made from the version: the date is the build's, or
# SOURCE_DATE_EPOCH's when that is set (string(TIMESTAMP) honours it).
string(TIMESTAMP letterdrop_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${doc_out}/changelog
     "letterdrop (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
     "  * Release ${PROJECT_VERSION}.\n\n"
     " -- ${LETTERDROP_MAINTAINER}  ${letterdrop_changelog_date}\n")
letterdrop_gzip(${doc_out}/changelog ${doc_out}/changelog.gz)
install(FILES ${doc_out}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
add_custom_target(letterdrop_docs ALL DEPENDS ${letterdrop_gzipped})

install(FILES examples/weekly-letter.txt examples/letterdrop.crontab
              examples/letterdrop-weekly.service examples/letterdrop-weekly.timer
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# bash-completion loads a command's file by the command's name when it is first completed.
install(FILES completion/letterdrop-send completion/ld-checkarea completion/ld-mkboard
        DESTINATION ${LETTERDROP_BASH_COMPLETION_DIR})

set(CPACK_PACKAGE_NAME letterdrop)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${LETTERDROP_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "send one letter to many users of a multinode bulletin board")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Letterdrop stores one letter, written beforehand in a text file, as
private mail in the MAIL message area of a bulletin board whose data
lives in .SL2 files, for every user who matches an access-level range
and attribute letters. It runs while the board is live, taking the same
region locks as the other nodes.

The package holds the interactive program letterdrop, the scripted
mailer letterdrop-send for cron and systemd timers, the area checker
ld-checkarea and the demo board builder ld-mkboard, with manual pages
and bash completion.")
include(CPack)
