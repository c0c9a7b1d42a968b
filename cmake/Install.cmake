# What `cmake --install` puts where, and the Debian package made of it (`cpack -G DEB`).
include(GNUInstallDirs)

set(LETTERDROP_BASH_COMPLETION_DIR "${CMAKE_INSTALL_DATADIR}/bash-completion/completions"
    CACHE STRING "Where the bash completion files go (relative: under the install prefix)")

set(letterdrop_programs letterdrop letterdrop-send)
foreach(tool ld-mkboard ld-checkarea)
  if(TARGET ${tool})
    list(APPEND letterdrop_programs ${tool})
  endif()
endforeach()
install(TARGETS ${letterdrop_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES man/letterdrop.1 man/letterdrop-send.1 man/ld-checkarea.1 man/ld-mkboard.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES README.md RELIABILITY.md BENCHMARKS.md
              examples/weekly-letter.txt examples/letterdrop.crontab
              examples/letterdrop-weekly.service examples/letterdrop-weekly.timer
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# bash-completion loads a command's file by the command's name when it is first completed.
install(FILES completion/letterdrop-send completion/ld-checkarea completion/ld-mkboard
        DESTINATION ${LETTERDROP_BASH_COMPLETION_DIR})

set(CPACK_PACKAGE_NAME letterdrop)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Letterdrop maintainers <letterdrop@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "send one letter to many users of a multinode bulletin board")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Letterdrop stores one letter, written beforehand in a text file, as private mail
in the MAIL message area of a bulletin board whose data lives in .SL2 files, for
every user who matches an access-level range and attribute letters. It runs while
the board is live, taking the same region locks as the other nodes.

The package holds the interactive program letterdrop, the scripted mailer
letterdrop-send for cron and systemd timers, the area checker ld-checkarea and
the demo board builder ld-mkboard, with manual pages and bash completion.")
include(CPack)
