# Turns a binary file into a C++ source holding its bytes and their count, at build
# time (cmake -DIN=file -DOUT=source.cpp -DSYM=NAME -DNS=namespace -P embed.cmake).
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR bytes "${digits} / 2")
# Sixteen bytes a line, then each byte as a hex literal.
string(REPEAT "[0-9a-f]" 32 line)
string(REGEX REPLACE "(${line})" "\\1\n" hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
get_filename_component(name "${IN}" NAME)
file(WRITE "${OUT}.tmp"
  "// Generated at build time from ${name} (${bytes} bytes); do not edit.\n"
  "#include <cstddef>\n\n"
  "namespace ${NS} {\n"
  "extern const unsigned char ${SYM}[] = {\n${body}\n};\n"
  "extern const std::size_t ${SYM}_LEN = sizeof(${SYM});\n"
  "}  // namespace ${NS}\n")
# Rewrite only on change, so an unchanged picture does not recompile.
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
