#include "stand_ins/hyx/kernel_image.h"

#include <elf.h>

#include <cstring>

namespace stand_in::hyx {
namespace {

constexpr int kXtensa = 94;
constexpr char kReturn[] = {0x0d, static_cast<char>(0xf0)};  // ret.n

enum Section : uint16_t { kNull, kText, kSymbols, kStrings, kSectionNames, kSectionCount };

template <typename T>
void Append(std::string& bytes, const T& value) {
  bytes.append(reinterpret_cast<const char*>(&value), sizeof(value));
}

void Align(std::string& bytes) { bytes.resize((bytes.size() + 3) / 4 * 4); }

uint32_t AddName(std::string& table, const std::string& name) {
  const uint32_t offset = table.size();
  table.append(name).push_back('\0');
  return offset;
}

Elf32_Shdr SectionHeader(uint32_t name, uint32_t type, uint32_t offset, uint32_t size) {
  Elf32_Shdr header{};
  header.sh_name = name;
  header.sh_type = type;
  header.sh_offset = offset;
  header.sh_size = size;
  header.sh_addralign = 1;
  return header;
}

}  // namespace

std::string KernelLibraryImage(const std::vector<std::string>& functions) {
  std::string image(sizeof(Elf32_Ehdr), '\0');
  Elf32_Shdr sections[kSectionCount] = {};
  std::string section_names(1, '\0');

  const uint32_t text_offset = image.size();
  for (size_t i = 0; i < functions.size(); ++i) image.append(kReturn, sizeof(kReturn));
  sections[kText] = SectionHeader(AddName(section_names, ".text"), SHT_PROGBITS, text_offset,
                                  image.size() - text_offset);
  sections[kText].sh_flags = SHF_ALLOC | SHF_EXECINSTR;
  Align(image);

  std::string names(1, '\0');
  const uint32_t symbols_offset = image.size();
  Append(image, Elf32_Sym{});
  for (size_t i = 0; i < functions.size(); ++i) {
    Elf32_Sym symbol{};
    symbol.st_name = AddName(names, functions[i]);
    symbol.st_value = i * sizeof(kReturn);
    symbol.st_size = sizeof(kReturn);
    symbol.st_info = ELF32_ST_INFO(STB_GLOBAL, STT_FUNC);
    symbol.st_shndx = kText;
    Append(image, symbol);
  }
  sections[kSymbols] = SectionHeader(AddName(section_names, ".symtab"), SHT_SYMTAB, symbols_offset,
                                     image.size() - symbols_offset);
  sections[kSymbols].sh_link = kStrings;
  sections[kSymbols].sh_info = 1;  // The first global symbol.
  sections[kSymbols].sh_entsize = sizeof(Elf32_Sym);
  sections[kSymbols].sh_addralign = 4;

  sections[kStrings] =
      SectionHeader(AddName(section_names, ".strtab"), SHT_STRTAB, image.size(), names.size());
  image += names;
  const uint32_t section_names_name = AddName(section_names, ".shstrtab");
  sections[kSectionNames] =
      SectionHeader(section_names_name, SHT_STRTAB, image.size(), section_names.size());
  image += section_names;
  Align(image);

  Elf32_Ehdr header{};
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = ELFCLASS32;
  header.e_ident[EI_DATA] = ELFDATA2LSB;
  header.e_ident[EI_VERSION] = EV_CURRENT;
  header.e_type = ET_DYN;
  header.e_machine = kXtensa;
  header.e_version = EV_CURRENT;
  header.e_ehsize = sizeof(Elf32_Ehdr);
  header.e_shoff = image.size();
  header.e_shentsize = sizeof(Elf32_Shdr);
  header.e_shnum = kSectionCount;
  header.e_shstrndx = kSectionNames;
  std::memcpy(image.data(), &header, sizeof(header));
  for (const Elf32_Shdr& section : sections) Append(image, section);
  return image;
}

}  // namespace stand_in::hyx
