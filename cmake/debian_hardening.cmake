# SPDX-License-Identifier: MIT
# Debian's hardening, as its packages are built: the flags that
# dpkg-buildflags (package dpkg-dev) gives with hardening=+all, that is the
# stack protector, _FORTIFY_SOURCE, relro and bindnow (and PIE, which
# Debian's GCC makes by default). Only these are taken; the build type keeps
# its own optimisation and debug information. Applied to every target, the
# libraries and tests too, so that the tests run the code as it is shipped.
find_program(VEXLO_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT VEXLO_DPKG_BUILDFLAGS)
    message(WARNING "dpkg-buildflags (package dpkg-dev) not found: "
        "Vexlo is built without Debian's hardening flags, and its package would not pass lintian")
    return()
endif()

set(vexlo_compile_flags)
set(vexlo_link_flags)
set(vexlo_taken)
foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
            ${VEXLO_DPKG_BUILDFLAGS} --get ${kind}
        OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
        COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    foreach(flag IN LISTS flags)
        if(flag MATCHES "^-D_FORTIFY_SOURCE=")
            # glibc's checks need the optimiser, and warn without it.
            list(APPEND vexlo_compile_flags "$<$<NOT:$<CONFIG:Debug>>:${flag}>")
        elseif(flag MATCHES "^-f(stack-protector|stack-clash-protection|cf-protection)")
            list(APPEND vexlo_compile_flags ${flag})
        elseif(flag MATCHES "^-Wl,-z,")
            list(APPEND vexlo_link_flags ${flag})
        else()
            continue()
        endif()
        string(APPEND vexlo_taken " ${flag}")
    endforeach()
endforeach()
message(STATUS "Debian's hardening flags:${vexlo_taken}")
add_compile_options(${vexlo_compile_flags})
add_link_options(${vexlo_link_flags})
