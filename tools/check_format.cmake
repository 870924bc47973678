# Fails when a C++ file of the project differs from what clang-format makes of it with the
# project's .clang-format. Run as a test: cmake -DCLANG_FORMAT=… -DROOT=… -P check_format.cmake.
# To format: clang-format-14 -i FILE…
if(NOT CLANG_FORMAT)
    message(FATAL_ERROR "clang-format-14 is missing: tools/setup.sh installs it")
endif()
set(_files "")
foreach(_dir app bench cli engine fuzz masking platform screens shell tests ui)
    file(GLOB_RECURSE _found "${ROOT}/${_dir}/*.cpp" "${ROOT}/${_dir}/*.h")
    list(APPEND _files ${_found})
endforeach()
execute_process(
    COMMAND "${CLANG_FORMAT}" --dry-run --Werror ${_files}
    WORKING_DIRECTORY "${ROOT}"
    RESULT_VARIABLE _status
    ERROR_VARIABLE _report)
if(NOT _status EQUAL 0)
    string(REGEX MATCHALL "[^\n]*: error: code should be clang-formatted" _lines "${_report}")
    set(_offenders "")
    foreach(_line IN LISTS _lines)
        string(REGEX REPLACE ":[0-9]+:[0-9]+: error: code should be clang-formatted" "" _file "${_line}")
        file(RELATIVE_PATH _rel "${ROOT}" "${_file}")
        list(APPEND _offenders "${_rel}")
    endforeach()
    list(REMOVE_DUPLICATES _offenders)
    list(JOIN _offenders "\n  " _text)
    message(FATAL_ERROR "Not formatted (clang-format-14 -i FILE):\n  ${_text}")
endif()
list(LENGTH _files _count)
message(STATUS "format: ${_count} files as clang-format makes them")
