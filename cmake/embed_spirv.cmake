# Writes a C++ source that holds a SPIR-V module as an array of 32-bit words:
#   cmake -DINPUT=<file.spv> -DOUTPUT=<file.cpp> -DSYMBOL=<name> -P embed_spirv.cmake
# The module's bytes are little-endian words, as glslangValidator writes them.
file(READ "${INPUT}" bytes HEX)
string(LENGTH "${bytes}" hex_length)
math(EXPR remainder "${hex_length} % 8")
if(hex_length EQUAL 0 OR NOT remainder EQUAL 0)
  message(FATAL_ERROR "${INPUT} is not a whole number of 32-bit words")
endif()
math(EXPR word_count "${hex_length} / 8")
string(REGEX REPLACE "(..)(..)(..)(..)" "0x\\4\\3\\2\\1u," words "${bytes}")
string(REGEX REPLACE "(0x........u,0x........u,0x........u,0x........u,0x........u,0x........u,0x........u,0x........u,)"
       "\\1\n    " words "${words}")
get_filename_component(input_name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp"
  "// Generated at build time from ${input_name}; edit its shader instead.\n"
  "#include <cstddef>\n#include <cstdint>\n\n"
  "extern const std::uint32_t ${SYMBOL}[];\n"
  "extern const std::size_t ${SYMBOL}_words;\n\n"
  "const std::uint32_t ${SYMBOL}[] = {\n    ${words}};\n"
  "const std::size_t ${SYMBOL}_words = ${word_count};\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
