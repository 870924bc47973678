# Runs the command-line tool as a user would: render one effect from a small photo and check the
# exit status and the output's pixel size.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND "${CLI}" render "${FIXTURES}/orientation/orientation_6.jpg" -o "${WORK}/out.png"
    --effect CIGaussianBlur --intensity 5 RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "mistlens-cli render failed (${status}): ${errors}")
endif()
if(NOT EXISTS "${WORK}/out.png")
    message(FATAL_ERROR "mistlens-cli render wrote no output")
endif()
# The PNG header holds the size: the upright 180×120 photo.
file(READ "${WORK}/out.png" header LIMIT 24 HEX)
string(SUBSTRING "${header}" 32 16 size)
if(NOT size STREQUAL "000000b400000078")
    message(FATAL_ERROR "unexpected output size (IHDR ${size}), wanted 180x120")
endif()
