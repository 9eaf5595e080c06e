// Usage: write_accelerator_graph MODEL OUTPUT
// Wraps a TensorFlow Lite model into an accelerator graph package that the stand-in runtime runs.
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include "stand_ins/tarpon/package_writer.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "Usage: " << argv[0] << " MODEL OUTPUT\n";
    return 2;
  }
  std::ifstream model(argv[1], std::ios::binary);
  platforms::tarpon::api::ExecutableT executable;
  executable.batch_size = 1;
  // The model's bytes go in whole and unparsed, so a file that is no model is not noticed here.
  executable.code.assign(std::istreambuf_iterator<char>(model), std::istreambuf_iterator<char>());
  // A model that could not be opened left failbit set, so both tests are false and the tool stops
  // before it creates OUTPUT.
  if (!model.good() && !model.eof()) {
    std::cerr << "Cannot read " << argv[1] << "\n";
    return 1;
  }
  const stand_in::tarpon::Bytes package = stand_in::tarpon::WritePackage({executable}, "TGC0");
  std::ofstream output(argv[2], std::ios::binary);
  output.write(reinterpret_cast<const char*>(package.data()),
               static_cast<std::streamsize>(package.size()));
  // Closing flushes what is still buffered, so a write that fails only then is seen by the check
  // below.
  output.close();
  if (!output) {
    std::cerr << "Cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
