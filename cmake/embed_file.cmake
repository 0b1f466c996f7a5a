# Writes one embedded file as a C++ byte array; run by kelvo_embed at build time.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT}
  "// Generated from ${INPUT}.\n#include \"${HEADER}\"\n\nnamespace ${NAMESPACE} {\nnamespace {\n"
  "alignas(16) const std::uint8_t DATA[${size} + 1] = {\n${bytes}0};\n}  // namespace\n\n"
  "std::span<const std::uint8_t> ${SYMBOL}() noexcept { return {DATA, ${size}}; }\n\n}  // namespace ${NAMESPACE}\n")
