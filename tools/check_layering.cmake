# Fails when the core (platform/, engine/, masking/) includes a Qt header or a header of a layer
# above it (ui/, screens/, shell/, app/). platform/qt/ is Qt's own place and is not checked.
set(_offences "")
file(GLOB_RECURSE _files
    "${ROOT}/platform/*.h" "${ROOT}/platform/*.cpp"
    "${ROOT}/engine/*.h" "${ROOT}/engine/*.cpp"
    "${ROOT}/masking/*.h" "${ROOT}/masking/*.cpp")
foreach(_file IN LISTS _files)
    if(_file MATCHES "/platform/qt/")
        continue()
    endif()
    file(STRINGS "${_file}" _includes REGEX "^[ \t]*#[ \t]*include")
    foreach(_line IN LISTS _includes)
        if(_line MATCHES "#[ \t]*include[ \t]*[<\"](Q[A-Za-z]|qt[a-z]*/|Qt[A-Za-z]*/)"
           OR _line MATCHES "#[ \t]*include[ \t]*[<\"](ui|screens|shell|app)/")
            file(RELATIVE_PATH _rel "${ROOT}" "${_file}")
            list(APPEND _offences "${_rel}: ${_line}")
        endif()
    endforeach()
endforeach()
if(_offences)
    list(JOIN _offences "\n  " _text)
    message(FATAL_ERROR "The core must not include Qt or upper layers:\n  ${_text}")
endif()
list(LENGTH _files _count)
message(STATUS "layering: ${_count} core files include no Qt and nothing above them")
