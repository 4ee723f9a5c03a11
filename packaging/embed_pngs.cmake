# Writes the PNG files PNGS (comma-separated, smallest first) into OUT, as C++ byte arrays for
# the window icon fallback. Run with cmake -P.
string(REPLACE "," ";" PNGS "${PNGS}")
set(body "// Generated from the logo at build time; do not edit.\n#include \"platform/linux/window_icon.h\"\n\nnamespace tarvo::platform {\nnamespace {\n")
set(entries "")
set(index 0)
foreach(png IN LISTS PNGS)
  file(READ "${png}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Keep the lines a compiler and an editor can cope with.
  string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
  string(APPEND body "constexpr unsigned char kPng${index}[] = {\n${bytes}\n};\n")
  string(APPEND entries "    {kPng${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND body "}  // namespace\n\nconst EmbeddedPng kWindowIconPngs[] = {\n${entries}};\nconst std::size_t kWindowIconPngCount = ${index};\n\n}  // namespace tarvo::platform\n")
file(WRITE "${OUT}" "${body}")
