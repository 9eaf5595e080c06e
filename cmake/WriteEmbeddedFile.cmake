# Writes OUTPUT, the C++ source of a table that holds FILE under NAME and is reached through ACCESSOR.
file(SIZE ${FILE} size)
file(MD5 ${FILE} digest)
file(READ ${FILE} bytes HEX)
string(REGEX REPLACE "(..)" "0x\\1," digest ${digest})
string(REGEX REPLACE "(..)" "\\\\x\\1" bytes "${bytes}")

file(WRITE ${OUTPUT} "\
#include \"base/embedded_file.h\"

namespace {

alignas(16) constexpr char kBytes[] = \"${bytes}\";
constexpr EmbeddedFile kTable[] = {{\"${NAME}\", kBytes, ${size}, {${digest}}}, {}};
[[gnu::section(\"embedded_file_toc\"), gnu::used]] const EmbeddedFile* const kSlot = kTable;

}  // namespace

const EmbeddedFile* ${ACCESSOR}() { return kSlot; }
")
