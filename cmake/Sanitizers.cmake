# SANITIZERS is a list such as "address;undefined"; empty by default.
set(SANITIZERS "" CACHE STRING "Sanitizers to build with, e.g. address;undefined")
# MISTLENS_FUZZ adds the coverage libFuzzer follows to every target of ours and builds the fuzz
# programs (fuzz/); clang only.
option(MISTLENS_FUZZ "Build the libFuzzer programs (clang)" OFF)

add_library(project_sanitizers INTERFACE)
if(SANITIZERS)
    list(JOIN SANITIZERS "," _sanitizer_list)
    target_compile_options(project_sanitizers INTERFACE
        -fsanitize=${_sanitizer_list} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(project_sanitizers INTERFACE -fsanitize=${_sanitizer_list})
endif()
if(MISTLENS_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "MISTLENS_FUZZ needs clang (the fuzz preset chooses it)")
    endif()
    target_compile_options(project_sanitizers INTERFACE -fsanitize=fuzzer-no-link)
endif()
