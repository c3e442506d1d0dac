# Warnings are errors in everything the project compiles.
add_library(pelorin_warnings INTERFACE)
if(MSVC)
  target_compile_options(pelorin_warnings INTERFACE /W4 /WX)
else()
  target_compile_options(pelorin_warnings INTERFACE -Wall -Wextra -Werror)
endif()
