# Writes the PEM bundle IN as a C++ byte array (OUT), to be included by src/root_certs.cpp.
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" hex_length)
if(hex_length EQUAL 0)
  message(FATAL_ERROR "${IN} is empty")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Break the one long line every 32 bytes so the file stays readable to tools.
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT}.tmp" "// Generated from ${IN}; do not edit.\nconstexpr unsigned char kRootCertsPem[] = {\n${bytes}\n};\n")
file(RENAME "${OUT}.tmp" "${OUT}")
