# SPDX-License-Identifier: MIT
# A Debian package of the program: cpack -G DEB in the build folder writes
# vexlo_1.00_amd64.deb. Its dependencies are read from the program's shared
# libraries by dpkg-shlibdeps (package dpkg-dev). Besides the program it holds
# what Debian asks of every package: the copyright file, the changelog and a
# manual page, the latter two compressed as Debian's tools do (gzip -9n: no
# name or time stamp, so that the files are the same on every build).
include(GNUInstallDirs)
set(vexlo_debian_dir ${PROJECT_SOURCE_DIR}/resources/debian)

find_program(VEXLO_GZIP gzip REQUIRED)
set(vexlo_compressed)
foreach(file changelog vexlo.1)
    add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/debian/${file}.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/debian
        COMMAND ${VEXLO_GZIP} -9n -c ${vexlo_debian_dir}/${file} > ${CMAKE_CURRENT_BINARY_DIR}/debian/${file}.gz
        DEPENDS ${vexlo_debian_dir}/${file}
        VERBATIM)
    list(APPEND vexlo_compressed ${CMAKE_CURRENT_BINARY_DIR}/debian/${file}.gz)
endforeach()
add_custom_target(vexlo_debian_files ALL DEPENDS ${vexlo_compressed})

install(FILES ${CMAKE_CURRENT_BINARY_DIR}/debian/vexlo.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${vexlo_debian_dir}/copyright ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/vexlo)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vexlo)
set(CPACK_PACKAGE_VERSION 1.00)
set(CPACK_PACKAGE_CONTACT "Vexlo developers <vexlo@example.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Poistaa osoitteita Netscape Navigator 3.x -selaimen osoitelistasta")
# Lines of at most 80 characters. The first paragraph is the description that
# the desktop entry and the Windows version record give in one line.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "Ohjelmalla voi poistaa Netscape Navigator -selaimen versioilla 3.x"
    "selattujen sivujen osoitteita selaimen Location- eli osoitelistasta."
    ""
    "Wineen asennetun selaimen osoitelista luetaan Wine-etuliitteen"
    "user.reg-tiedostosta: $WINEPREFIX/user.reg tai ~/.wine/user.reg.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
