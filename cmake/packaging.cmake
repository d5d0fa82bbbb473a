# SPDX-License-Identifier: MIT
# A Debian package of the program: cpack -G DEB in the build folder writes
# vexlo_1.00_amd64.deb. Its dependencies are read from the program's shared
# libraries by dpkg-shlibdeps (package dpkg-dev).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vexlo)
set(CPACK_PACKAGE_VERSION 1.00)
set(CPACK_PACKAGE_CONTACT "Vexlo developers <vexlo@example.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Poistaa osoitteita Netscape Navigator 3.x -selaimen osoitelistasta")
set(CPACK_PACKAGE_DESCRIPTION
    "Ohjelmalla voi poistaa Netscape Navigator -selaimen versioilla 3.x selattujen sivujen osoitteita selaimen Location- eli osoitelistasta.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
