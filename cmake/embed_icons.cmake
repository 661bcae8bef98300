# Writes the PNG files FILES (a ;-list) into OUT as C++ byte arrays and one
# table, kIconImages, of {data, size} pairs, for the window module.
# Usage: cmake -DOUT=file.inc -DFILES="a.png;b.png" -P embed_icons.cmake
set(text "// Generated from scripts/gen_icon.py output by cmake/embed_icons.cmake.\n")
set(table "")
set(i 0)
foreach(file IN LISTS FILES)
  file(READ "${file}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){16})" "\\1\n" bytes "${bytes}")
  string(APPEND text "const unsigned char kIconData${i}[] = {\n${bytes}\n};\n")
  string(APPEND table "  {kIconData${i}, sizeof kIconData${i}},\n")
  math(EXPR i "${i} + 1")
endforeach()
string(APPEND text "const IconImage kIconImages[] = {\n${table}};\n")
file(WRITE "${OUT}.tmp" "${text}")
file(RENAME "${OUT}.tmp" "${OUT}")
