# Warnings every target of ours links privately. -Werror only where CI asks for it.
add_library(project_warnings INTERFACE)
target_compile_options(project_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast)
if(MISTLENS_WERROR)
    target_compile_options(project_warnings INTERFACE -Werror)
endif()
