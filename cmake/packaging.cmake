# SPDX-License-Identifier: MIT
# The program's packages, made by cpack in the build folder:
#   on Linux, cpack -G DEB writes vexlo_1.00_amd64.deb;
#   for Windows, cpack writes vexlo-1.00-win32.zip or vexlo-1.00-win64.zip.
set(CPACK_PACKAGE_NAME vexlo)
set(CPACK_PACKAGE_VERSION 1.00)
set(CPACK_PACKAGE_CONTACT "Vexlo developers <vexlo@example.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "delete addresses from the Location list of Netscape Navigator 3.x")
set(CPACK_STRIP_FILES ON)

if(WIN32)
    # A zip to unpack anywhere: the program, which needs nothing beside it, a
    # short text in Finnish and English, and the licence, whose terms ask that
    # every copy carry it. The texts are kept here in UTF-8 and packed in the
    # Western code page 1252 with CRLF line ends, which Notepad of every
    # Windows reads as they are (before Windows 2000 it knows no UTF-8).
    find_program(VEXLO_ICONV iconv REQUIRED)
    foreach(text resources/windows/README.txt:README.txt LICENSE:LICENSE.txt)
        string(REPLACE ":" ";" text ${text})
        list(GET text 0 source)
        list(GET text 1 name)
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${source})
        file(READ ${PROJECT_SOURCE_DIR}/${source} content)
        string(REPLACE "\n" "\r\n" content "${content}")
        file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/windows/${name}.utf-8 "${content}")
        execute_process(COMMAND ${VEXLO_ICONV} -f UTF-8 -t WINDOWS-1252
                ${CMAKE_CURRENT_BINARY_DIR}/windows/${name}.utf-8
            OUTPUT_FILE ${CMAKE_CURRENT_BINARY_DIR}/windows/${name}
            COMMAND_ERROR_IS_FATAL ANY)
        install(FILES ${CMAKE_CURRENT_BINARY_DIR}/windows/${name} DESTINATION .)
    endforeach()

    install(TARGETS vexlo RUNTIME DESTINATION .)
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
        set(CPACK_SYSTEM_NAME win64)
    else()
        set(CPACK_SYSTEM_NAME win32)
    endif()
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME vexlo-1.00-${CPACK_SYSTEM_NAME})
    include(CPack)
    return()
endif()

# The Debian package. Its dependencies are read from the program's shared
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

install(TARGETS vexlo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Stripped as Debian's dh_strip strips a program, which also drops the
# sections of the compiler's notes that a plain strip keeps.
install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:vexlo>\"
            COMMAND_ERROR_IS_FATAL ANY)
    endif()")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/debian/vexlo.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${vexlo_debian_dir}/copyright ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/vexlo)

set(CPACK_GENERATOR DEB)
# Lines of at most 80 characters; English first, as Debian's descriptions
# are, then the same in Finnish, the language of the program. The first
# Finnish paragraph is the description that the desktop entry and the Windows
# version record give in one line.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "Vexlo deletes single addresses from the list that the Netscape Navigator 3.x"
    "web browser remembers for its Location drop-down. The later addresses move"
    "up one number, so that the browser still finds an unbroken run of entries."
    "The user interface is in Finnish."
    ""
    "The list of a browser installed under Wine is read from the user.reg file"
    "of the Wine prefix: $WINEPREFIX/user.reg or ~/.wine/user.reg."
    ""
    "Ohjelmalla voi poistaa Netscape Navigator -selaimen versioilla 3.x"
    "selattujen sivujen osoitteita selaimen Location- eli osoitelistasta."
    ""
    "Wineen asennetun selaimen osoitelista luetaan Wine-kansion"
    "user.reg-tiedostosta: $WINEPREFIX/user.reg tai ~/.wine/user.reg.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's platform for Wayland is a package of its own: without it a Wayland
# session without X has no platform that starts. dpkg-shlibdeps adds the
# libraries after it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS qt6-wayland)
# Qt opens the About dialog's links with xdg-open; without it a click only
# prints "Unable to detect a web browser".
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS xdg-utils)
include(CPack)
