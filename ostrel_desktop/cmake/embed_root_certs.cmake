# Writes the PEM files IN_DIR/*.crt, in name order, as one C++ byte array (OUT), to be included
# by src/root_certs.cpp.
file(GLOB files "${IN_DIR}/*.crt")
list(SORT files)
if(NOT files)
  message(FATAL_ERROR "no *.crt files in ${IN_DIR}")
endif()
set(hex "")
foreach(f IN LISTS files)
  file(READ "${f}" part HEX)
  # A line feed between files, in case one lacks its last.
  string(APPEND hex "${part}0a")
endforeach()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Break the one long line every 32 bytes so the file stays readable to tools.
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT}.tmp" "// Generated from ${IN_DIR}/*.crt; do not edit.\nconstexpr unsigned char kRootCertsPem[] = {\n${bytes}\n};\n")
file(RENAME "${OUT}.tmp" "${OUT}")
