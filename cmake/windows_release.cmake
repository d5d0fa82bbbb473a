# SPDX-License-Identifier: MIT
# Included by a Windows build with tests, which the posix thread model builds
# (see mingw-w64.cmake): the program as it is shipped, built again with the
# win32 thread model into release/ beside the tests, so that the tests of the
# program file (its imports, the zip, the program driven from outside) test
# what a user runs.
#   VEXLO_RELEASE_EXE        the shipped vexlo.exe
#   VEXLO_RELEASE_CPACK      the CPack configuration of its zip
include(ExternalProject)
# A relative toolchain file is the build folder's or else the sources'.
set(vexlo_toolchain ${CMAKE_TOOLCHAIN_FILE})
if(NOT IS_ABSOLUTE ${vexlo_toolchain})
    if(EXISTS ${CMAKE_BINARY_DIR}/${vexlo_toolchain})
        set(vexlo_toolchain ${CMAKE_BINARY_DIR}/${vexlo_toolchain})
    else()
        set(vexlo_toolchain ${PROJECT_SOURCE_DIR}/${vexlo_toolchain})
    endif()
endif()
set(vexlo_release_dir ${CMAKE_BINARY_DIR}/release)
set(VEXLO_RELEASE_EXE ${vexlo_release_dir}/vexlo.exe)
set(VEXLO_RELEASE_CPACK ${vexlo_release_dir}/CPackConfig.cmake)
ExternalProject_Add(vexlo_release
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${vexlo_release_dir}
    CMAKE_ARGS
        -DCMAKE_TOOLCHAIN_FILE=${vexlo_toolchain}
        -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
        -DVEXLO_MINGW_THREADS=win32
        -DVEXLO_BUILD_TESTS=OFF
        -DVEXLO_REGISTRY_ONLY=OFF
        -DVEXLO_STRICT_WARNINGS=${VEXLO_STRICT_WARNINGS}
        --log-level=WARNING
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${vexlo_release_dir} --target vexlo
    BUILD_BYPRODUCTS ${VEXLO_RELEASE_EXE}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    # Its sources are this project's own: nothing to download or update.
    DOWNLOAD_COMMAND ""
    UPDATE_COMMAND "")
