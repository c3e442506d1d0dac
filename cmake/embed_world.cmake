# cmake -DIN=<world.json> -DOUT=<file.cpp> -P embed_world.cmake
# Writes the world file's text as a C++ raw string.
file(READ ${IN} text)
string(FIND "${text}" ")pelorin_world\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} holds the raw string's end mark")
endif()
file(WRITE ${OUT} "// Generated from ${IN}; do not edit.\nnamespace pelorin::platform::sim {\nextern const char* const DemoWorldText;\nconst char* const DemoWorldText = R\"pelorin_world(${text})pelorin_world\";\n}  // namespace pelorin::platform::sim\n")
