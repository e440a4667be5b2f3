# Writes a C++ source that holds a text file's bytes, so the program carries the file and never
# reads it at run time. Run as a build step:
#   cmake -DINPUT=<file> -DOUTPUT=<source.cpp> -DNAMESPACE=<ns> -DFUNCTION=<name> -P embed_text.cmake
# The source defines `std::string_view <ns>::<name>()` returning the file's text.
cmake_minimum_required(VERSION 3.25)
foreach(var INPUT OUTPUT NAMESPACE FUNCTION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "embed_text.cmake needs -D${var}=…")
  endif()
endforeach()

file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
# Sixteen bytes a line keeps the generated file readable in a diff of the build tree.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REPEAT "0x[0-9a-f][0-9a-f]," 16 line_of_bytes)
string(REGEX REPLACE "(${line_of_bytes})" "\\1\n    " bytes "${bytes}")
get_filename_component(name "${INPUT}" NAME)

file(WRITE "${OUTPUT}"
"// Generated from ${name} at build time; edit that file instead.
#include <string_view>

namespace ${NAMESPACE} {

namespace {
constexpr unsigned char k_bytes[] = {
    ${bytes}0x00};
}  // namespace

std::string_view ${FUNCTION}() { return {reinterpret_cast<const char*>(k_bytes), ${size}}; }

}  // namespace ${NAMESPACE}
")
