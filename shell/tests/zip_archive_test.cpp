/*
 * Drives ZipArchive end to end: an archive comes from ZipBuilder, the 7z tool or a stored fixture,
 * the test class opens it, and readEntry pulls the content through a small buffer for comparison.
 * Faults are expected at three stages: opening the archive (end record, directory, offsets past
 * the data), opening an entry (encryption, method, local header) and reading (sizes, CRC, damaged
 * streams). Several tests pin the stage as well as the message, so moving a check to another stage
 * breaks them. Two tests run 7z through the shell and fail where it is not installed.
 */
#include "installer/zip_archive.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/zip_builder.h"
#include "test_support.h"

namespace orvane::zip {
namespace {

using namespace orvane::zip::testing;
using orvane::testing::TempDir;

const std::filesystem::path kDeflate64Fixture = std::filesystem::path(ORVANE_SOURCE_DIR) / "shell/tests/data/deflate64.zip";

// Bytes read before a failure stay in data beside the error. When the entry cannot even be opened,
// data is empty and the error starts with "open: ".
struct ReadOutcome {
  std::string data;
  std::string error;  // empty on success
};

// Reads a whole entry the way unpacking does: through an 8192-byte buffer.
ReadOutcome readEntry(ZipArchive& archive, std::size_t index) {
  auto opened = archive.openEntry(index);
  if (!opened) return {{}, "open: " + opened.error()};
  const auto reader = std::move(opened).value();
  ReadOutcome out;
  unsigned char buffer[8192];
  for (;;) {
    // A positive result is a byte count, 0 is the end of the entry, and a negative one is a
    // failure whose reason the reader's error() gives.
    const auto n = reader->read(buffer, sizeof buffer);
    if (n < 0) return {std::move(out.data), reader->error()};
    if (n == 0) return out;
    out.data.append(reinterpret_cast<char*>(buffer), std::size_t(n));
  }
}

// GoogleTest's namespace needs its leading colons here, because a plain testing inside orvane::zip
// means orvane::zip::testing. GoogleTest makes a new fixture object for each test, so tests do not
// share dir_.
class ZipArchiveTest : public ::testing::Test {
 protected:
  // Writing under the same name again replaces the earlier file. A test that keeps one archive
  // open while it builds the next passes a name for each.
  std::filesystem::path write(const ZipBuilder& builder, const std::string& name = "test.zip") {
    const auto file = dir_.path() / name;
    builder.writeTo(file);
    return file;
  }
  std::filesystem::path writeBytes(const std::string& bytes, const std::string& name = "test.zip") {
    const auto file = dir_.path() / name;
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }
  // A failed open is recorded without ending the test, and the caller gets null. That is why
  // callers follow up with ASSERT_TRUE before they use the archive.
  std::unique_ptr<ZipArchive> open(const std::filesystem::path& file) {
    auto archive = ZipArchive::open(file);
    EXPECT_TRUE(archive.ok()) << archive.error();
    return archive ? std::move(archive).value() : nullptr;
  }
  std::string openError(const std::filesystem::path& file) {
    auto archive = ZipArchive::open(file);
    EXPECT_FALSE(archive.ok());
    return archive.error();
  }
  TempDir dir_;
};

TEST_F(ZipArchiveTest, EveryMethodRoundTripsItsData) {
  struct Case {
    uint16_t method;
    std::size_t size;
  };
  const Case cases[] = {
      {kMethodStored, 300'000}, {kMethodDeflate, 3'000'000}, {kMethodBzip2, 300'000},
      {kMethodLzma, 300'000},   {kMethodZstd, 3'000'000},    {kMethodXz, 300'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("method " + std::to_string(c.method));
    // The method number doubles as the seed, so each method gets different content that is the
    // same on every run. Even 300,000 bytes take at least 37 reads of 8192, so decoder state has
    // to survive between calls.
    const std::string big = mixedData(c.size, c.method);
    ZipBuilder builder;
    // The empty entry is a case of its own: apart from stored, each method still writes some
    // compressed bytes for no content, and the first read must report the end without an error.
    builder.add("empty.txt", "", c.method).add("small.txt", "hello, zip\n", c.method).add("dir/big.bin", big, c.method);
    auto archive = open(write(builder));
    ASSERT_TRUE(archive);
    ASSERT_EQ(archive->entryCount(), 3u);
    EXPECT_EQ(archive->entry(2)->rawName, "dir/big.bin");
    EXPECT_EQ(archive->entry(2)->method, c.method);
    EXPECT_EQ(archive->entry(2)->uncompressedSize, c.size);
    const std::string expected[] = {"", "hello, zip\n", big};
    for (std::size_t i = 0; i < 3; ++i) {
      const auto got = readEntry(*archive, i);
      EXPECT_EQ(got.error, "") << "entry " << i;
      // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of binary data.
      EXPECT_TRUE(got.data == expected[i]) << "entry " << i << " differs";
    }
  }
}

// Deflate64 has no library encoder: the fixture was made by 7-Zip, and 7-Zip's own extraction
// is the reference.
TEST_F(ZipArchiveTest, Deflate64EntriesMatchWhat7ZipExtracts) {
  const auto out = dir_.path() / "7z-out";
  // The quotes keep spaces in the paths from splitting the arguments, and -o takes its folder with
  // no space between. A missing 7z gives a nonzero status, which fails the assertion below.
  const std::string command =
      "7z x -y -o'" + out.string() + "' '" + kDeflate64Fixture.string() + "' > /dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  auto archive = open(kDeflate64Fixture);
  ASSERT_TRUE(archive);
  ASSERT_EQ(archive->entryCount(), 3u);
  for (std::size_t i = 0; i < archive->entryCount(); ++i) {
    SCOPED_TRACE(archive->entry(i)->rawName);
    EXPECT_EQ(archive->entry(i)->method, kMethodDeflate64);
    const auto got = readEntry(*archive, i);
    EXPECT_EQ(got.error, "");
    // This readFile comes from zip_builder.h; of orvane::testing only TempDir is brought in, so
    // its function of the same name does not clash.
    EXPECT_TRUE(got.data == readFile(out / archive->entry(i)->rawName));
  }
}

TEST_F(ZipArchiveTest, LzmaEntriesWithAndWithoutEndMarkerAreRead) {
  const std::string data = mixedData(500'000, 14);
  writeBytes(data, "payload.bin");
  const auto zip = dir_.path() / "lzma.zip";
  // Changing into the folder first makes 7z record the bare name payload.bin.
  const std::string command = "cd '" + dir_.path().string() + "' && 7z a -tzip -mm=LZMA '" + zip.string() +
                              "' payload.bin > /dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  auto archive = open(zip);
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->entry(0)->method, kMethodLzma);
  const auto got = readEntry(*archive, 0);
  EXPECT_EQ(got.error, "");
  EXPECT_TRUE(got.data == data);

  // Without the marker the data stops at the declared size, which then must be right.
  ZipEntrySpec e{.name = "no-marker.bin", .data = data, .method = kMethodLzma, .lzmaEndMarker = false};
  auto second = open(write(ZipBuilder().add(e), "no-marker.zip"));
  // Bit 1 of the flags announces an LZMA end marker; with it clear, the reader has only the
  // declared size to tell it where to stop.
  EXPECT_EQ(second->entry(0)->flags & 2u, 0u);
  const auto again = readEntry(*second, 0);
  EXPECT_EQ(again.error, "");
  EXPECT_TRUE(again.data == data);
  // At 500,001 declared bytes the stream runs out one byte early, and the reader must report that
  // instead of ending quietly.
  e.declaredSize = data.size() + 1;
  auto longer = open(write(ZipBuilder().add(e), "longer.zip"));
  EXPECT_NE(readEntry(*longer, 0).error, "");
}

TEST_F(ZipArchiveTest, DataDescriptorsAndZip64RecordsAreRead) {
  const std::string data = mixedData(200'000, 3);
  struct Case {
    bool descriptor, zip64Entry, zip64End;
  };
  // The first three rows turn on one feature each and the last combines them. A descriptor leaves
  // zeros for sizes and CRC in the local header, a ZIP64 entry moves its values to an extra field,
  // and a ZIP64 end saturates the classic end record.
  const Case cases[] = {{true, false, false}, {false, true, false}, {false, false, true}, {true, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "descriptor " << c.descriptor << " zip64 entry " << c.zip64Entry
                                      << " zip64 end " << c.zip64End);
    ZipBuilder builder;
    for (uint16_t method : {kMethodStored, kMethodDeflate}) {
      ZipEntrySpec e{.name = "m" + std::to_string(method), .data = data, .method = method};
      e.dataDescriptor = c.descriptor;
      e.zip64 = c.zip64Entry;
      builder.add(e);
    }
    builder.zip64End(c.zip64End);
    auto archive = open(write(builder));
    ASSERT_TRUE(archive);
    ASSERT_EQ(archive->entryCount(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(archive->entry(i)->uncompressedSize, data.size());
      const auto got = readEntry(*archive, i);
      EXPECT_EQ(got.error, "");
      EXPECT_TRUE(got.data == data);
    }
    // Entry 0 is stored, so its 30-byte header, two-byte name and 200,000 bytes of data put entry
    // 1 at 200,032 or later. Both entries therefore cannot have been read from the same place.
    EXPECT_GT(archive->entry(1)->localHeaderOffset, 200'000u);
  }
}

TEST_F(ZipArchiveTest, UnixModesAndRawNamesAreKeptAsStored) {
  // The explicit length 12 keeps the NUL and what follows it; a plain literal would end at "cut".
  // 65,535 is the longest name the 16-bit length field can hold.
  const std::string names[] = {
      std::string("cut\0here.txt", 12), "../../escape.txt", "C:\\Windows\\evil.dll", "\\\\server\\share\\x.txt",
      "/etc/passwd", "dir/", std::string(65535, 'n'),
  };
  ZipBuilder builder;
  for (const auto& name : names) builder.add(name, "x", kMethodStored);
  // Designated initializers have to follow the order in which ZipEntrySpec declares its members.
  // The modes are octal st_mode values: 0100755 is a regular file, 040700 a directory.
  builder.add(ZipEntrySpec{.name = "run.sh", .data = "#!/bin/sh\n", .unixMode = 0100755});
  builder.add(ZipEntrySpec{.name = "lib/", .data = "", .method = kMethodStored, .unixMode = 040700});
  auto archive = open(write(builder));
  ASSERT_TRUE(archive);
  ASSERT_EQ(archive->entryCount(), std::size(names) + 2);
  for (std::size_t i = 0; i < std::size(names); ++i) {
    EXPECT_EQ(archive->entry(i)->rawName, names[i]);
    // Without a unixMode the builder does not mark the entry as made on Unix, so the reader must
    // report no mode rather than mode 0.
    EXPECT_EQ(archive->entry(i)->unixMode, std::nullopt);
    EXPECT_EQ(readEntry(*archive, i).data, "x");
  }
  EXPECT_EQ(archive->entry(std::size(names))->unixMode, 0100755u);
  EXPECT_EQ(archive->entry(std::size(names) + 1)->unixMode, 040700u);
  EXPECT_EQ(archive->entry(std::size(names) + 2), nullptr);
}

TEST_F(ZipArchiveTest, EntriesThatCannotBeOpenedSayWhy) {
  ZipBuilder builder;
  builder.add("plain.txt", "fine", kMethodDeflate);
  builder.add(ZipEntrySpec{.name = "secret.bin", .data = "hidden", .method = kMethodDeflate, .encrypted = true});
  // Ready-made data is required here, because compress() throws for methods it does not know, such
  // as 99 and 1.
  builder.add(ZipEntrySpec{.name = "x", .data = "?", .method = 99, .compressed = "garbage"});
  builder.add(ZipEntrySpec{.name = "line\nbreak", .data = "?", .method = 1, .compressed = "shrunk"});
  auto archive = open(write(builder));
  ASSERT_TRUE(archive);
  // Index 4 is the first one past the end. In the row for entry 3 the line break in the name must
  // appear as the four characters \x0a, which keeps the message on one line.
  const struct {
    std::size_t index;
    const char* error;
  } cases[] = {
      {1, "entry 1 (\"secret.bin\") is encrypted"},
      {2, "entry 2 (\"x\") uses unsupported compression method 99"},
      {3, "entry 3 (\"line\\x0abreak\") uses unsupported compression method 1"},
      {4, "entry 4 does not exist (the archive has 4 entries)"},
      {99, "entry 99 does not exist (the archive has 4 entries)"},
  };
  for (const auto& c : cases) {
    const auto reader = archive->openEntry(c.index);
    EXPECT_FALSE(reader.ok());
    EXPECT_EQ(reader.error(), c.error);
  }
  // The unreadable neighbours must not stop a good entry from being read.
  EXPECT_EQ(readEntry(*archive, 0).data, "fine");
}

TEST_F(ZipArchiveTest, AnArchiveWithoutEntriesOpensButHasNothingToRead) {
  // The file is just the 22-byte end record and 12 bytes of comment, so the record has to be found
  // although it is not at the very end.
  auto archive = open(write(ZipBuilder().comment("nothing here")));
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->entryCount(), 0u);
  EXPECT_EQ(archive->entry(0), nullptr);
  const auto reader = archive->openEntry(0);
  EXPECT_FALSE(reader.ok());
  EXPECT_EQ(reader.error(), "entry 0 does not exist (the archive has 0 entries)");
}

// Data that does not add up fails the read; nothing past the declared size is handed out.
TEST_F(ZipArchiveTest, DataThatContradictsItsHeaderFailsTheRead) {
  const std::string data = mixedData(100'000, 5);
  const std::string zeros(10'000'000, '\0');
  struct Case {
    const char* what;
    ZipEntrySpec entry;
    const char* errorPart;
  };
  // Each row passes both opens and fails only while reading. Flipping one bit of the true CRC
  // guarantees a mismatch. Sizes of 1 << 40 do not fit 32 bits, so the builder switches those
  // entries to ZIP64 by itself. The 0xff bytes are invalid from the start: the low three bits
  // announce a final block of the reserved type 3.
  const Case cases[] = {
      {"wrong CRC", {.name = "a", .data = data, .crc = crc32Of(data) ^ 1u}, "CRC-32 mismatch"},
      {"wrong CRC, stored", {.name = "a", .data = data, .method = kMethodStored, .crc = 0}, "CRC-32 mismatch"},
      {"declares a huge size", {.name = "a", .data = data, .declaredSize = uint64_t{1} << 40},
       "the entry ends after 100000 bytes but declares 1099511627776 bytes"},
      {"declares too little", {.name = "a", .data = data, .declaredSize = 10}, "holds more than its declared 10 bytes"},
      {"expands far past its size", {.name = "bomb", .data = zeros, .declaredSize = 1000},
       "holds more than its declared 1000 bytes"},
      {"claims huge compressed data",
       {.name = "a", .data = data, .method = kMethodStored, .declaredSize = uint64_t{1} << 40,
        .declaredCompressedSize = uint64_t{1} << 40},
       "the archive ends before the data it declares"},
      {"corrupt deflate data", {.name = "a", .data = data, .compressed = std::string(5000, '\xff')}, "corrupt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto archive = open(write(ZipBuilder().add(c.entry)));
    ASSERT_TRUE(archive);
    auto opened = archive->openEntry(0);
    ASSERT_TRUE(opened.ok()) << opened.error();
    const auto reader = std::move(opened).value();
    unsigned char buffer[8192];
    uint64_t total = 0;
    std::ptrdiff_t n;
    while ((n = reader->read(buffer, sizeof buffer)) > 0) total += uint64_t(n);
    // The loop also stops at 0, so this tells a reported failure from a normal end of data.
    EXPECT_EQ(n, -1);
    EXPECT_NE(reader->error().find(c.errorPart), std::string::npos) << reader->error();
    EXPECT_LE(total, std::max<uint64_t>(c.entry.data.size(), 1000));
    EXPECT_EQ(reader->read(buffer, sizeof buffer), -1) << "a failed reader stays failed";
  }
}

// Damage anywhere in the compressed bytes of any method ends in an error, never in a crash,
// a hang or silently wrong data.
TEST_F(ZipArchiveTest, DamagedDataOfEveryMethodIsCaught) {
  const std::string data = mixedData(150'000, 9);
  for (uint16_t method : {kMethodDeflate, kMethodBzip2, kMethodLzma, kMethodZstd, kMethodXz}) {
    const std::string packed = compress(method, data);
    // For xz, the place five bytes from the end is in the 12-byte stream footer, after all the
    // content. The data and its CRC are right by then, so the reader must also check what follows
    // the last content byte.
    for (std::size_t at : {packed.size() / 3, packed.size() / 2, packed.size() - 5}) {
      SCOPED_TRACE(::testing::Message() << "method " << method << " damaged at " << at);
      std::string damaged = packed;
      // XOR with a nonzero value always changes the byte, so no round tests intact data by
      // accident.
      damaged[at] = char(damaged[at] ^ 0x5a);
      // The CRC is still computed from the intact data, so damage that decodes without complaint
      // but to other bytes is caught by the comparison at the end.
      auto archive = open(write(ZipBuilder().add({.name = "d", .data = data, .method = method, .compressed = damaged})));
      ASSERT_TRUE(archive);
      const auto got = readEntry(*archive, 0);
      EXPECT_NE(got.error, "");
    }
    SCOPED_TRACE("cut short");
    auto archive = open(
        write(ZipBuilder().add({.name = "d", .data = data, .method = method, .compressed = packed.substr(0, packed.size() / 2)})));
    EXPECT_NE(readEntry(*archive, 0).error, "");
  }
}

TEST_F(ZipArchiveTest, FilesThatAreNoZipAreRefused) {
  EXPECT_EQ(openError(writeBytes("")), "not a zip archive (the file is empty)");
  // These four bytes are the end record's signature alone, while a whole record takes at least 22.
  EXPECT_EQ(openError(writeBytes("PK\x05\x06")), "not a zip archive (the file is too small)");
  EXPECT_EQ(openError(writeBytes(mixedData(100'000, 2))), "not a zip archive (no end of central directory record)");
  EXPECT_NE(openError(dir_.path() / "missing.zip"), "");
}

TEST_F(ZipArchiveTest, TruncatedArchivesAreRefused) {
  ZipBuilder builder;
  builder.add("a.txt", mixedData(50'000, 4)).add("b.txt", mixedData(50'000, 5)).comment("end");
  const std::string whole = builder.build();
  // Dropping 1 byte leaves the comment shorter than its declared length. Dropping 30 removes the
  // 25 bytes of end record and comment plus the last name in the directory, b.txt. Keeping 100
  // ends inside the first entry's data.
  for (std::size_t keep : {whole.size() - 1, whole.size() - 30, whole.size() / 2, std::size_t(100)}) {
    SCOPED_TRACE(keep);
    EXPECT_NE(openError(writeBytes(whole.substr(0, keep))), "");
  }
}

TEST_F(ZipArchiveTest, EndRecordsThatLieAreRefused) {
  ZipBuilder base;
  // The sizes in the messages follow from these entries. The names total 206 bytes, so the
  // directory is 3 * 46 + 206 = 344 bytes, and it starts at 3 * 30 + 206 + 3 = 299. Changing a
  // name or its data changes the expected texts.
  base.add("one", "1", kMethodStored).add("two", "2", kMethodStored).add(std::string(200, 'l'), "3", kMethodStored);
  const std::string real = base.build();
  struct Case {
    const char* what;
    EndRecordLies lies;
    const char* error;
  };
  // A count of 4 needs at least 184 bytes and so fits the 344; it is caught only when the walk
  // runs out after the third entry. A count of 65,535 cannot fit and is refused up front. Offset
  // 10 keeps the directory within the file but points into the first local header.
  const Case cases[] = {
      {"count far above the directory", {.entries = 65535},
       "the central directory (344 bytes) is too small for the 65535 entries it claims"},
      {"one entry more than there is", {.entries = 4}, "the central directory ends after 3 of the 4 entries it claims"},
      {"directory offset past the end", {.directoryOffset = 0x7FFFFFF0},
       "the central directory (offset 2147483632, 344 bytes) lies past the end of the archive"},
      {"directory size past the end", {.directorySize = 0x10000000},
       "the central directory (offset 299, 268435456 bytes) lies past the end of the archive"},
      {"directory offset inside the data", {.directoryOffset = 10}, "central directory entry 0 is damaged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each round works on a copy, so one row's lies do not carry over to the next.
    ZipBuilder builder = base;
    builder.lies(c.lies);
    EXPECT_EQ(openError(write(builder)), c.error);
  }
}

TEST_F(ZipArchiveTest, LocalHeaderOffsetsThatLieAreRefused) {
  // Past the data: caught when the directory is read.
  ZipBuilder past;
  past.add({.name = "far", .data = "x", .declaredOffset = 1u << 30});
  EXPECT_EQ(openError(write(past)), "entry 0 (\"far\") lies past the end of the archive data");

  // Into the middle of other data: caught when the entry is opened.
  ZipBuilder inside;
  // The first entry's data covers bytes 35 to 10,034, so offset 500 is within the file but not at
  // a header. The directory alone cannot show this, and the archive still opens.
  inside.add("first", mixedData(10'000, 1), kMethodStored).add({.name = "second", .data = "y", .declaredOffset = 500});
  auto archive = open(write(inside));
  ASSERT_TRUE(archive);
  const auto reader = archive->openEntry(1);
  EXPECT_FALSE(reader.ok());
  EXPECT_EQ(reader.error(), "entry 1 (\"second\") has a damaged local header");
}

TEST_F(ZipArchiveTest, AReaderOutlivesItsArchive) {
  const std::string data = mixedData(100'000, 8);
  auto archive = open(write(ZipBuilder().add("a", data)));
  ASSERT_TRUE(archive);
  auto reader = archive->openEntry(0).value();
  // The archive goes before the first read, so the reader must keep for itself whatever it needs
  // to reach the file. The file stays on disk, since dir_ lives until the test ends.
  archive.reset();
  std::string got;
  unsigned char buffer[8192];
  std::ptrdiff_t n;
  while ((n = reader->read(buffer, sizeof buffer)) > 0) got.append(reinterpret_cast<char*>(buffer), std::size_t(n));
  EXPECT_EQ(n, 0) << reader->error();
  EXPECT_TRUE(got == data);
}

}  // namespace
}  // namespace orvane::zip
