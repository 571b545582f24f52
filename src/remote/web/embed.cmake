# Turns the web panel's files into a C++ table (cmake -P, nothing else needed):
#   cmake -DOUT=file.cpp -DFILES="a.html;b.js" -P embed.cmake
# Each file is served under "/" + its name, with the media type of its extension.
if(NOT OUT OR NOT FILES)
  message(FATAL_ERROR "embed.cmake: OUT and FILES are required")
endif()

set(_arrays "")
set(_table "")
set(_i 0)
foreach(_file ${FILES})
  get_filename_component(_name "${_file}" NAME)
  get_filename_component(_ext "${_file}" LAST_EXT)
  if(_ext STREQUAL ".html")
    set(_mime "text/html; charset=utf-8")
  elseif(_ext STREQUAL ".js")
    set(_mime "text/javascript; charset=utf-8")
  elseif(_ext STREQUAL ".css")
    set(_mime "text/css; charset=utf-8")
  elseif(_ext STREQUAL ".png")
    set(_mime "image/png")
  elseif(_ext STREQUAL ".svg")
    set(_mime "image/svg+xml")
  else()
    message(FATAL_ERROR "embed.cmake: no media type for ${_file}")
  endif()
  file(READ "${_file}" _hex HEX)
  string(LENGTH "${_hex}" _hexlen)
  math(EXPR _size "${_hexlen} / 2")
  # 24 bytes a line, each as 0xNN.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
  string(REPEAT "0x..," 24 _line)
  string(REGEX REPLACE "(${_line})" "\\1\n    " _bytes "${_bytes}")
  string(APPEND _arrays "// ${_name}\nconst unsigned char kAsset${_i}[] = {\n    ${_bytes}0x00};\n\n")
  string(APPEND _table "    {\"/${_name}\", \"${_mime}\", kAsset${_i}, ${_size}},\n")
  math(EXPR _i "${_i} + 1")
endforeach()

set(_text "// Generated from src/remote/web by embed.cmake: do not edit.
#include \"remote/web_assets.h\"

#include <iterator>

namespace remote {
namespace {

${_arrays}const WebAsset kAssets[] = {
${_table}};

}  // namespace

const WebAsset* FindWebAsset(std::string_view path) {
  for (const WebAsset& a : kAssets) {
    if (path == a.path) return &a;
  }
  return nullptr;
}

std::span<const WebAsset> WebAssets() { return {std::begin(kAssets), std::end(kAssets)}; }

}  // namespace remote
")
# Only a changed text touches the file, so an unchanged page compiles nothing.
if(EXISTS "${OUT}")
  file(READ "${OUT}" _old)
  if(_old STREQUAL _text)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${_text}")
