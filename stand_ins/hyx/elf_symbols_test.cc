#include "stand_ins/hyx/elf_symbols.h"

#include <elf.h>

#include <cstring>
#include <string>

#include "base/embedded_file.h"
#include "gmock/gmock.h"
#include "stand_ins/hyx/kernel_image.h"

namespace hyx_stand_in {
namespace {

using ::testing::ElementsAre;
using ::testing::Optional;

std::optional<std::set<std::string>> Functions(const std::string& image) {
  return DefinedFunctions(image.data(), image.size());
}

TEST(ElfSymbolsTest, FindsTheFunctionsOfTheEmbeddedKernelLibrary) {
  const EmbeddedFile& library = *EmbeddedKernelFileToc();
  EXPECT_STREQ(library.name, "af_saliency_kernel.lib");
  EXPECT_EQ(reinterpret_cast<uintptr_t>(library.data) % 16, 0u);
  EXPECT_THAT(DefinedFunctions(library.data, library.size),
              Optional(ElementsAre("yuv_saliency_process")));
}

TEST(ElfSymbolsTest, ReadsWhatTheWriterWrote) {
  EXPECT_THAT(Functions(stand_in::hyx::KernelLibraryImage({"b", "a", "c"})),
              Optional(ElementsAre("a", "b", "c")));
  EXPECT_THAT(Functions(stand_in::hyx::KernelLibraryImage({})), Optional(ElementsAre()));
}

TEST(ElfSymbolsTest, RefusesWhatIsNotAWholeImageForTheDsp) {
  const std::string image = stand_in::hyx::KernelLibraryImage({"kernel"});
  Elf32_Ehdr header;
  std::memcpy(&header, image.data(), sizeof(header));
  // Patches the image at `offset` with `value`.
  const auto patched = [&image](size_t offset, auto value) {
    std::string copy = image;
    std::memcpy(copy.data() + offset, &value, sizeof(value));
    return copy;
  };
  const auto section = [&header](int index, size_t field) {
    return header.e_shoff + index * sizeof(Elf32_Shdr) + field;
  };
  const std::string cases[] = {
      "",
      "not an image at all, but long enough to hold a header of one",
      image.substr(0, image.size() - 1),
      patched(EI_CLASS, char{ELFCLASS64}),
      patched(EI_DATA, char{ELFDATA2MSB}),
      patched(offsetof(Elf32_Ehdr, e_machine), uint16_t{EM_ARM}),
      patched(offsetof(Elf32_Ehdr, e_shoff), uint32_t{0xfffffff0}),
      patched(offsetof(Elf32_Ehdr, e_shnum), uint16_t{0}),  // No symbol table.
      patched(section(2, offsetof(Elf32_Shdr, sh_size)), uint32_t{0x7fffffff}),
      patched(section(2, offsetof(Elf32_Shdr, sh_link)), uint32_t{99}),
      patched(section(3, offsetof(Elf32_Shdr, sh_offset)), uint32_t{0xffffff00}),
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Functions(cases[i]), std::nullopt);
  }
}

}  // namespace
}  // namespace hyx_stand_in
