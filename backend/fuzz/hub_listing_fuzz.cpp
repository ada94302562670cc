// libFuzzer target: a model hub's file listing, the only text from the hub that names paths.
#include <cstdlib>
#include <iostream>

#include "hub_listing_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (std::string broken = orvane::backend::fuzz::parseHubListing(bytes); !broken.empty()) {
    std::cerr << "hub listing: " << broken << "\n";
    std::abort();
  }
  return 0;
}
