# Writes the compiled page scripts into one C++ file as raw string literals.
# -DJS_DIR=<folder of .js files> -DOUT=<file.cpp> -DNAMES=a;b;c
set(body "// Generated from src/webviews/page_scripts; do not edit.\n#include <string_view>\nnamespace zv::webviews::page_script_text {\n")
foreach(name IN LISTS NAMES)
  file(READ "${JS_DIR}/${name}.js" js)
  string(FIND "${js}" ")zvjs\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${name}.js holds the raw-string delimiter")
  endif()
  string(APPEND body "extern const std::string_view ${name};\nconst std::string_view ${name} = R\"zvjs(${js})zvjs\";\n")
endforeach()
string(APPEND body "}  // namespace zv::webviews::page_script_text\n")
file(WRITE "${OUT}.tmp" "${body}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
