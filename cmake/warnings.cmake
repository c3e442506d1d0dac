# Warnings are errors in everything the project compiles. clang also checks
# the lock rules written into the code (-Wthread-safety: which mutex guards
# which data, which functions need it held).
add_library(pelorin_warnings INTERFACE)
if(MSVC)
  target_compile_options(pelorin_warnings INTERFACE /W4 /WX)
else()
  target_compile_options(pelorin_warnings INTERFACE -Wall -Wextra -Werror
                                                    $<$<COMPILE_LANG_AND_ID:CXX,Clang,AppleClang>:-Wthread-safety>)
endif()
