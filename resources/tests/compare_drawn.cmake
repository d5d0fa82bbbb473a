# SPDX-License-Identifier: MIT
# Draws the pictures again into WORK_DIR and compares them with those in SOURCE_DIR.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(COMMAND ${PYTHON} ${SOURCE_DIR}/make_icon.py ${WORK_DIR} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "make_icon.py failed: ${result}")
endif()
foreach(name vexlo.ico vexlo-16.png vexlo-32.png vexlo-48.png vexlo-64.png vexlo-128.png
        sormikursori.ico)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK_DIR}/${name} ${SOURCE_DIR}/${name}
        RESULT_VARIABLE differs)
    if(differs)
        message(SEND_ERROR "${name} differs from what make_icon.py draws; run it and check the result in")
    endif()
endforeach()
