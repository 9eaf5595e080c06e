#include "stand_ins/hyx/elf_symbols.h"

#include <elf.h>

#include <cstring>
#include <string_view>

namespace hyx_stand_in {
namespace {

constexpr int kXtensa = 94;

class Image {
 public:
  Image(const void* bytes, size_t size) : bytes_(static_cast<const char*>(bytes)), size_(size) {}

  bool Contains(uint64_t offset, uint64_t length) const {
    return offset <= size_ && length <= size_ - offset;
  }

  // Copies, since nothing aligns the image for its records.
  template <typename T>
  bool Read(uint64_t offset, T& value) const {
    if (!Contains(offset, sizeof(T))) return false;
    std::memcpy(&value, bytes_ + offset, sizeof(T));
    return true;
  }

  std::string_view View(uint64_t offset, uint64_t length) const {
    return {bytes_ + offset, static_cast<size_t>(length)};
  }

 private:
  const char* bytes_;
  size_t size_;
};

bool IsDspImage(const Elf32_Ehdr& header) {
  return std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
         header.e_ident[EI_CLASS] == ELFCLASS32 && header.e_ident[EI_DATA] == ELFDATA2LSB &&
         header.e_machine == kXtensa && header.e_shentsize == sizeof(Elf32_Shdr);
}

// Adds the defined functions of one symbol table.
bool AddFunctions(const Image& image, const Elf32_Shdr& table, const Elf32_Shdr& strings,
                  std::set<std::string>& functions) {
  if (table.sh_entsize != sizeof(Elf32_Sym) || !image.Contains(table.sh_offset, table.sh_size) ||
      strings.sh_type != SHT_STRTAB || !image.Contains(strings.sh_offset, strings.sh_size)) {
    return false;
  }
  const std::string_view names = image.View(strings.sh_offset, strings.sh_size);
  for (uint32_t i = 0; i < table.sh_size / sizeof(Elf32_Sym); ++i) {
    Elf32_Sym symbol;
    image.Read(table.sh_offset + i * sizeof(Elf32_Sym), symbol);
    if (ELF32_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_shndx == SHN_UNDEF) continue;
    const size_t end = names.find('\0', symbol.st_name);
    if (symbol.st_name >= names.size() || end == std::string_view::npos) return false;
    functions.emplace(names.substr(symbol.st_name, end - symbol.st_name));
  }
  return true;
}

}  // namespace

std::optional<std::set<std::string>> DefinedFunctions(const void* bytes, size_t size) {
  const Image image(bytes, size);
  Elf32_Ehdr header;
  if (!image.Read(0, header) || !IsDspImage(header)) return std::nullopt;

  std::set<std::string> functions;
  bool has_symbols = false;
  for (uint32_t i = 0; i < header.e_shnum; ++i) {
    Elf32_Shdr section;
    if (!image.Read(header.e_shoff + uint64_t{i} * sizeof(Elf32_Shdr), section))
      return std::nullopt;
    if (section.sh_type != SHT_SYMTAB && section.sh_type != SHT_DYNSYM) continue;
    Elf32_Shdr strings;
    if (section.sh_link >= header.e_shnum ||
        !image.Read(header.e_shoff + uint64_t{section.sh_link} * sizeof(Elf32_Shdr), strings) ||
        !AddFunctions(image, section, strings, functions)) {
      return std::nullopt;
    }
    has_symbols = true;
  }
  if (!has_symbols) return std::nullopt;
  return functions;
}

}  // namespace hyx_stand_in
