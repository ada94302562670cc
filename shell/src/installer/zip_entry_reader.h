#pragma once
// The reader openEntry hands out: the entry's bytes from its decoder, checked against the
// central directory's size and CRC-32 as they pass.
#include <fstream>
#include <memory>

#include "installer/zip_archive.h"

namespace orvane::zip {

// `dataStart` is where the entry's compressed bytes begin; nothing at or past `dataLimit` is read.
// nullptr when the entry's method has no decoder.
std::unique_ptr<EntryReader> makeEntryReader(std::shared_ptr<std::ifstream> file, const EntryInfo& info,
                                             uint64_t dataStart, uint64_t dataLimit);

}  // namespace orvane::zip
