# The Debian package: `cpack -G DEB` in the build folder. Its dependencies
# are worked out by dpkg-shlibdeps from the libraries the programs link.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sendwick)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Sendwick developers")
set(CPACK_PACKAGE_CONTACT "Sendwick developers <sendwick@korvane-zarq.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "send your best Korvane Zarq run to the score collection")
set(CPACK_PACKAGE_DESCRIPTION
  "Sendwick takes the best-run data file of the handheld game Korvane Zarq,\n"
  "moves it aside and composes an e-mail with the file attached in the\n"
  "device's message store, where it waits in the Outbox. sendwick-outbox\n"
  "lists, exports and delivers that Outbox.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_SENDWICK_STRIP ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/StripPackaged.cmake)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://korvane-zarq.example/sendwick")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
