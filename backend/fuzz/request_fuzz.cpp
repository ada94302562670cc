// libFuzzer target: the backend's request lines, split and parsed as standard input is.
#include <cstdlib>
#include <iostream>

#include "request_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (std::string broken = orvane::backend::fuzz::parseRequestStream(bytes); !broken.empty()) {
    std::cerr << "request parser: " << broken << "\n";
    std::abort();
  }
  return 0;
}
