# SANITIZERS is a list such as "address;undefined"; empty by default.
set(SANITIZERS "" CACHE STRING "Sanitizers to build with, e.g. address;undefined")
add_library(project_sanitizers INTERFACE)
if(SANITIZERS)
    list(JOIN SANITIZERS "," _sanitizer_list)
    target_compile_options(project_sanitizers INTERFACE
        -fsanitize=${_sanitizer_list} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(project_sanitizers INTERFACE -fsanitize=${_sanitizer_list})
endif()
