# Writes OUT, a C++ file holding each file of FILES as bytes: the page the server sends,
# built into the program so that it needs no files beside it at run time.
# Run as: cmake -DOUT=... -DFILES="a;b" -P embed.cmake
set(body "// Made by webbench/embed.cmake from the page's files; not edited by hand.\n#include \"webbench/page.h\"\n\nnamespace webbench {\n\nconst std::vector<PageFile>& page_files() {\n    static const std::vector<PageFile> files = {\n")
foreach(path ${FILES})
  get_filename_component(name "${path}" NAME)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
  # Long string literals in pieces of 4,000 bytes.
  string(REGEX REPLACE "((\\\\x[0-9a-f][0-9a-f]){4000})" "\\1\"\n            \"" escaped "${escaped}")
  string(APPEND body "        {\"/${name}\", std::string_view(\"${escaped}\", ${size})},\n")
endforeach()
string(APPEND body "    };\n    return files;\n}\n\n}  // namespace webbench\n")
file(WRITE "${OUT}.tmp" "${body}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
