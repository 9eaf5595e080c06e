// Usage: write_kernel_library OUTPUT FUNCTION...
// Writes a kernel library image that names the functions, for the stand-in DSP runtime.
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "stand_ins/hyx/kernel_image.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "Usage: " << argv[0] << " OUTPUT FUNCTION...\n";
    return 2;
  }
  const std::string image =
      stand_in::hyx::KernelLibraryImage(std::vector<std::string>(argv + 2, argv + argc));
  std::ofstream output(argv[1], std::ios::binary);
  output.write(image.data(), image.size());
  output.close();
  if (!output) {
    std::cerr << "Cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
