# cmake/install.cmake -- installing KEDRO like a Linux program, and its Debian package.
# `cmake --install build --prefix P` puts kedro and kedrotool in P/bin, the example INI file,
# stimulus lists and stimulus file in P/share/kedro (where the programs look for them: bin/../
# share/kedro), the manual pages in P/share/man/man1, the desktop entry and its icon where desktops
# look, and the README and docs in P/share/doc/kedro. `cpack -G DEB` (scripts/package.sh) makes
# the .deb of the same tree under /usr.
include(GNUInstallDirs)

# The programs find the examples at bin/../share/kedro (config/paths.cpp): another layout would
# install them where nobody looks.
if(NOT CMAKE_INSTALL_BINDIR STREQUAL "bin" OR NOT CMAKE_INSTALL_DATADIR STREQUAL "share")
  message(WARNING "KEDRO looks for its examples in bin/../share/kedro; "
                  "CMAKE_INSTALL_BINDIR=${CMAKE_INSTALL_BINDIR}, CMAKE_INSTALL_DATADIR=${CMAKE_INSTALL_DATADIR}")
endif()

install(TARGETS kedro kedrotool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES
          ${CMAKE_SOURCE_DIR}/examples/demo.ini
          ${CMAKE_SOURCE_DIR}/examples/clicks.lst
          ${CMAKE_SOURCE_DIR}/examples/tonebursts.lst
          ${CMAKE_SOURCE_DIR}/examples/tone1k.ils
        DESTINATION ${CMAKE_INSTALL_DATADIR}/kedro)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/kedro.1 ${CMAKE_SOURCE_DIR}/packaging/kedrotool.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/kedro.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/kedro.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kedro)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kedro
        FILES_MATCHING PATTERN "*.md")

# The Debian package. Its library dependencies come from dpkg-shlibdeps on the installed programs
# (SDL2, ALSA, JACK, libpng, zlib, libsndfile, the C++ runtime); the screen font is read at run
# time, so its package is named here.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "kedro")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "KEDRO")
set(CPACK_PACKAGE_CONTACT "KEDRO maintainers <kedro@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "auditory brainstem response (ABR) averager")
set(CPACK_PACKAGE_DESCRIPTION
    "KEDRO plays calibrated clicks, tone bursts and chirps through a sound card, records the EEG\n"
    "an amplifier feeds back, averages stimulus-locked sweeps in interleaved sub-averages, judges\n"
    "response quality and stores and shows the recordings. It runs on ALSA or JACK sound devices\n"
    "or on a built-in simulated subject. kedrotool works on the recordings without a window.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "science")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "console-setup-linux")
# The file chooser uses zenity when it is there; a JACK server is one way to reach a sound card.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "zenity, jackd2")
include(CPack)

# The installed tree checked from the outside: every file in place, the manual pages naming every
# option the programs take, and the installed programs run from another folder.
if(KEDRO_BUILD_TESTS)
  add_test(NAME Install.PrefixHoldsEverythingAndTheInstalledProgramsRun
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/install/install_test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(Install.PrefixHoldsEverythingAndTheInstalledProgramsRun PROPERTIES
                       LABELS e2e TIMEOUT 600)
endif()
