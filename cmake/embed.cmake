# Writes a C++ source holding one file's bytes as an array, at build time:
#   cmake -DIN=<file> -DOUT=<source> -DNAME=<identifier> -P embed.cmake
# It defines zp::gui::embedded::NAME (the bytes) and NAME_size.
file(READ "${IN}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
# 24 bytes a line keeps the file readable in an editor.
string(REGEX REPLACE "((0x..,){24})" "\\1\n" body "${body}")
file(WRITE "${OUT}.tmp"
  "// Generated from ${IN}; do not edit.\n"
  "#include <cstddef>\n"
  "namespace zp::gui::embedded {\n"
  "extern const unsigned char ${NAME}[];\n"
  "extern const std::size_t ${NAME}_size;\n"
  "const unsigned char ${NAME}[] = {\n${body}\n};\n"
  "const std::size_t ${NAME}_size = sizeof(${NAME});\n"
  "}  // namespace zp::gui::embedded\n")
file(RENAME "${OUT}.tmp" "${OUT}")
