# Warnings every target of ours links privately. -Werror only where CI asks for it.
add_library(project_warnings INTERFACE)
target_compile_options(project_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast)
if(MISTLENS_WERROR)
    target_compile_options(project_warnings INTERFACE -Werror)
endif()
# GCC's maybe-uninitialized analysis misfires on std::variant once sanitizer checks are inlined
# (the sanitizer builds are for what the sanitizers find; the everyday build keeps the warning).
if(SANITIZERS AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(project_warnings INTERFACE -Wno-maybe-uninitialized)
endif()
