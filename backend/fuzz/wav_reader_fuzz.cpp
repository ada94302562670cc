// libFuzzer target: the WAV reader on any file.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>

#include "wav_input.h"

namespace {

// The reader takes a file: each input is written to one, in memory where the system offers it.
const std::filesystem::path& inputFile() {
  static const std::filesystem::path file =
      (std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                 : std::filesystem::temp_directory_path()) /
      ("orvane-wav-fuzz-" + std::to_string(::getpid()) + ".wav");
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path& file = inputFile();
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                 static_cast<std::streamsize>(size));
  const std::string broken = orvane::backend::fuzz::readWavFile(file);
  std::error_code ec;
  std::filesystem::remove(file, ec);  // the fuzzer may end the process at any input
  if (!broken.empty()) {
    std::cerr << "WAV reader: " << broken << "\n";
    std::abort();
  }
  return 0;
}
