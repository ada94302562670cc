// The installer end to end: archives built here, served over loopback HTTP, installed into a
// temporary application data folder, with every progress event checked.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include "installer/backend_install.h"
#include "installer/backend_removal.h"
#include "installer/installer_commands.h"
#include "installer/unpack_bundle.h"
#include "installer/zip_archive.h"
#include "support/bundle_server.h"
#include "support/zip_builder.h"
#include "test_support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::BundleServer;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;
using zip::testing::ZipBuilder;
using zip::testing::ZipEntrySpec;
namespace method = zip::testing;

// Returns the digest as lowercase hex, two characters per byte with the high half first, so the
// byte 0x3f becomes "3f". SHA-256 yields 32 bytes, hence 64 characters, the form the installer
// expects as its digest argument.
std::string sha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += {kHex[digest[i] >> 4], kHex[digest[i] & 15]};
  return hex;
}

// The detour through unsigned char is required: std::toupper is undefined for negative values
// other than EOF, and plain char may be signed.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Mixed data: text that compresses, and bytes that do not.
std::string sampleData(std::size_t size, unsigned seed) {
  std::string out;
  // std::mt19937 gives the same sequence for the same seed on every platform, so a failing case
  // can be repeated with identical bytes.
  std::mt19937 random(seed);
  while (out.size() < size) {
    out += "Patient transcript line " + std::to_string(out.size()) + ": the quick brown fox.\n";
    // Only the low eight bits of each random number are kept, giving 64 noisy bytes after each
    // line of text.
    for (int i = 0; i < 64; ++i) out.push_back(static_cast<char>(random()));
  }
  // The loop adds whole blocks and usually overshoots; cutting here gives exactly `size` bytes,
  // and a size of 0 gives an empty string.
  out.resize(size);
  return out;
}

using ProgressSink = orvane::testing::RecordingSink;

// The installer's reports, keys in their order; the installer emits no other event.
std::vector<EventPayload> progressOf(const ProgressSink& sink) {
  // The payloads picked by event name are counted against everything the sink recorded, so an
  // event under another name makes the two sizes differ. EXPECT lets the calling test continue and
  // still receive the list.
  const auto progress = sink.orderedPayloads("backend-install-progress");
  EXPECT_EQ(progress.size(), sink.events().size()) << "no other event is emitted";
  return progress;
}

// Every file below `root`, relative to it.
std::set<std::string> filesUnder(const fs::path& root) {
  // A set makes comparisons independent of the order in which the file system lists entries.
  // `root` must exist, because the iterator throws on a missing folder; tests that expect no
  // folder check with fs::exists instead.
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (!e.is_directory()) out.insert(fs::relative(e.path(), root).generic_string());
  return out;
}

// A clock for deciding which events are due: frozen (only the forced events happen) or moving
// 250 ms on every look (every chunk and every file entry is due).
struct TestClock {
  // Starts at the clock's epoch and moves forward only by `step`, so real time spent in a test has
  // no influence on which events are due.
  std::chrono::steady_clock::time_point at{};
  std::chrono::milliseconds step{0};
  // The returned function keeps a pointer to this object, so the TestClock must outlive it. `step`
  // is read on each call, which lets a test set it after the fixture is built. With a step of 250
  // ms the looks return 250, 500, 750 and so on.
  ProgressClock clock() {
    return [this] {
      at += step;
      return at;
    };
  }
};

// Each test gets a fresh fixture with its own folder, server and event record. The order of the
// members matters: `appData` is computed from `root` and `where` from `appData`, and members are
// initialised in declaration order. The application data folder is only named here, not created,
// so tests can tell whether the installer made it.
class Installer : public ::testing::Test {
 protected:
  TempDir root;  // holds the application data folder, so anything written beside it shows
  fs::path appData = root.path() / "com.brindlewick.app";
  platform::BackendLocations where = platform::backendLocationsIn(appData);
  BundleServer server;
  ProgressSink sink;
  TestClock time;

  // Uses whatever `where` holds at the time of the call, so a test that loops over cases can
  // assign new locations and keep using the same server and sink.
  Result<nlohmann::json> install(const std::string& url, const std::string& sha) {
    return installBackend(where, url, sha, sink, time.clock());
  }
  // Serves the bundle with its length and installs it with its own digest.
  Result<nlohmann::json> installServed(const std::string& bundle) {
    // The same path is used on every call, so tests that install several bundles rely on the
    // latest body replacing the earlier one; otherwise the digest computed below would not match.
    server.serve("/bundle.zip", bundle);
    return install(server.url("/bundle.zip"), sha256Hex(bundle));
  }
  bool tempBundleExists() const { return fs::exists(where.tempBundle); }
};

// The payloads the page expects, keys in the order it receives them.
EventPayload downloading(std::uint64_t downloaded, EventPayload total, double percent, bool indeterminate) {
  // `total` is a JSON value rather than an integer because the field is null while the length of
  // the body is unknown.
  return {{"phase", "downloading"}, {"downloaded", downloaded}, {"total", total}, {"percent", percent},
          {"indeterminate", indeterminate}};
}
EventPayload extracting(std::size_t current, std::size_t total) {
  // Unpacking fills the last 15 percent of the bar: entry 2 of 5 gives 85 + 15 * 2 / 5 = 91, and
  // the last entry gives 100. The literal 15.0 comes first so that the product is floating point
  // and the division does not truncate.
  return {{"phase", "extracting"}, {"percent", 85.0 + 15.0 * current / total}, {"current", current}, {"total", total}};
}
EventPayload complete() { return {{"phase", "complete"}, {"percent", 100.0}}; }

// The entries of the committed Deflate64 archive, their compressed bytes taken as they are
// (nothing here can write Deflate64), renamed so that the first becomes the program.
std::vector<ZipEntrySpec> deflate64Entries() {
  const fs::path fixture = fs::path(ORVANE_SOURCE_DIR) / "shell/tests/data/deflate64.zip";
  const std::string bytes = readFile(fixture);
  auto opened = zip::ZipArchive::open(fixture);
  // A helper that returns a value cannot use ASSERT, so an unreadable archive is thrown;
  // GoogleTest reports the exception as a failure of the calling test.
  if (!opened) throw std::runtime_error(opened.error());
  const auto archive = std::move(opened).value();
  // Reads a little-endian 16-bit number: the bytes 0x34 0x12 give 0x1234. Each byte passes through
  // uint8_t first, since a signed char of 0x80 or more would otherwise widen to a huge size_t.
  auto le16 = [&](std::size_t at) { return std::size_t(uint8_t(bytes[at])) | std::size_t(uint8_t(bytes[at + 1])) << 8; };
  std::vector<ZipEntrySpec> out;
  for (std::size_t i = 0; i < archive->entryCount(); ++i) {
    const zip::EntryInfo& info = *archive->entry(i);
    // A local header has 30 fixed bytes followed by the name and an extra field, whose lengths sit
    // at offsets 26 and 28. For a header at 0 with an 8-byte name and no extra field the data
    // starts at 0 + 30 + 8 + 0 = 38. The lengths are read from the local header itself because the
    // central directory may carry an extra field of another length.
    const std::size_t data = info.localHeaderOffset + 30 + le16(info.localHeaderOffset + 26) + le16(info.localHeaderOffset + 28);
    ZipEntrySpec e;
    // One entry has to be called python_backend or the install would end with the program not
    // found. The others move below lib/, which also makes the installer create a folder.
    e.name = info.rawName == "tiny.txt" ? "python_backend" : "lib/" + info.rawName;
    e.method = method::kMethodDeflate64;
    e.compressed = bytes.substr(data, info.compressedSize);
    // The checksum and the size describe the unpacked content, which is not available here, so
    // both are carried over together with the compressed bytes.
    e.crc = info.crc32;
    e.declaredSize = info.uncompressedSize;
    out.push_back(e);
  }
  return out;
}

// ---- Installing, one bundle per compression method -------------------------------------------

TEST_F(Installer, InstallsABundleOfEachMethodWithEveryEvent) {
  const uint16_t methods[] = {method::kMethodStored, method::kMethodDeflate, method::kMethodDeflate64,
                              method::kMethodBzip2,  method::kMethodLzma,    method::kMethodXz,
                              method::kMethodZstd};
  for (const uint16_t m : methods) {
    SCOPED_TRACE("method " + std::to_string(m));
    // Each method needs an empty destination: with the program of the previous pass still in
    // place, the install would return at once and unpack nothing.
    TempDir dataRoot;
    where = platform::backendLocationsIn(dataRoot.path() / "app");
    sink.clear();

    std::map<std::string, std::string> expected;  // relative path -> content (empty: size only)
    ZipBuilder builder;
    // The Deflate64 bundle takes its entries from the fixture, and only the content of the renamed
    // program is compared. The other methods are written by the builder and every file is
    // compared.
    if (m == method::kMethodDeflate64) {
      for (const auto& e : deflate64Entries()) builder.add(e);
      expected["python_backend"] = "tiny tiny tiny tiny tiny deflate64\n";
    } else {
      // The four files cover a small script, data larger than a typical buffer that partly resists
      // compression, a long run of one character and an empty file. The method number doubles as
      // the seed, so each method gets different data.
      const std::pair<std::string, std::string> files[] = {
          {"python_backend", "#!/bin/sh\necho backend\n"},
          {"lib/model.bin", sampleData(300000, m)},
          {"lib/text/terms.txt", std::string(100000, 'x')},
          {"empty.txt", ""},
      };
      // The folder entry has no content and is stored whatever the method. It still counts as an
      // entry, which is why five are expected below for four files.
      builder.add("lib/", "", method::kMethodStored);
      for (const auto& [name, data] : files) {
        builder.add(name, data, m);
        expected[name] = data;
      }
    }
    const std::string bundle = builder.build();
    // Either letter case of the digest is accepted.
    server.serve("/bundle.zip", bundle);
    // The method number picks the letter case: an odd one, such as 9 for Deflate64, sends the
    // digest in capitals, and an even one, such as 8 for Deflate, leaves it lowercase.
    const std::string sha = m % 2 ? upper(sha256Hex(bundle)) : sha256Hex(bundle);
    const Result<nlohmann::json> got = install(server.url("/bundle.zip"), sha);
    ASSERT_TRUE(got.ok()) << got.error();
    // Success carries no data, only a JSON null.
    EXPECT_TRUE(got.value().is_null());

    for (const auto& [name, data] : expected) EXPECT_EQ(readFile(where.folder / name), data) << name;
    EXPECT_FALSE(fs::exists(where.tempBundle));
    // The clock is frozen, so exactly the forced events happen.
    const std::size_t entries = m == method::kMethodDeflate64 ? 3 : 5;
    // In order: the start of the body, the moment the known length is reached, the end of the
    // body, the last entry unpacked, and completion. The second and third are equal because both
    // are forced, one by the byte count and one by the end of the stream.
    const EventPayload events[] = {downloading(0, bundle.size(), 0.0, false),
                           downloading(bundle.size(), bundle.size(), 85.0, false),
                           downloading(bundle.size(), bundle.size(), 85.0, false),
                           extracting(entries, entries), complete()};
    EXPECT_EQ(progressOf(sink), std::vector<EventPayload>(std::begin(events), std::end(events)));
  }
}

// The clock stands still, so no event is due by time and the report for the last entry appears
// only because it is forced. Without it the page would be left short of four of four.
TEST_F(Installer, FourFilesUnpackedQuicklyEndAtFourOfFour) {
  ZipBuilder builder;
  for (const char* name : {"python_backend", "a.txt", "b/c.txt", "d.txt"}) builder.add(name, name);
  ASSERT_TRUE(installServed(builder.build()).ok());
  const auto events = progressOf(sink);
  ASSERT_GE(events.size(), 2u);
  // Comparing the dumped text also fixes the order of the keys and that the percentage is written
  // as 100.0, not 100, which a comparison of values would not notice.
  EXPECT_EQ(events[events.size() - 2].dump(), R"({"phase":"extracting","percent":100.0,"current":4,"total":4})");
  EXPECT_EQ(events.back().dump(), R"({"phase":"complete","percent":100.0})");
}

TEST_F(Installer, WithTheClockMovingEveryFileEntryReportsProgress) {
  time.step = std::chrono::milliseconds(250);
  ZipBuilder builder;
  // The folder takes position 1 of 5 without a report of its own, so the first report is for the
  // program at 2 of 5, or 91 percent; the following ones are 94, 97 and 100.
  builder.add("dir/", "", method::kMethodStored);
  for (const char* name : {"python_backend", "a", "b", "c"}) builder.add(name, name);
  ASSERT_TRUE(installServed(builder.build()).ok());
  std::vector<EventPayload> extractingEvents;
  for (const auto& e : progressOf(sink))
    if (e["phase"] == "extracting") extractingEvents.push_back(e);
  // No event follows the folder entry.
  EXPECT_EQ(extractingEvents, (std::vector<EventPayload>{extracting(2, 5), extracting(3, 5), extracting(4, 5), extracting(5, 5)}));
}

// ---- Downloading -------------------------------------------------------------------------------

TEST_F(Installer, ABodyOfUnknownLengthIsIndeterminateUntilItsEnd) {
  time.step = std::chrono::milliseconds(250);  // every chunk is due for an event
  ZipBuilder builder;
  builder.add("python_backend", sampleData(200000, 3), method::kMethodStored);
  const std::string bundle = builder.build();
  // A chunked response carries no total length. With 8192-byte chunks the 200000 bytes of data
  // take about 25 of them, enough for the lower bound checked below even if some are read
  // together.
  server.serveChunked("/chunked.zip", bundle, 8192);
  ASSERT_TRUE(install(server.url("/chunked.zip"), sha256Hex(bundle)).ok());

  std::vector<EventPayload> downloads;
  for (const auto& e : progressOf(sink))
    if (e["phase"] == "downloading") downloads.push_back(e);
  ASSERT_GT(downloads.size(), 5u);
  std::uint64_t previous = 0;
  // The last download event is left out because it alone knows the total. Until then the page gets
  // a null total and a percentage that stays at zero while the byte count never falls.
  for (std::size_t i = 0; i + 1 < downloads.size(); ++i) {
    EXPECT_TRUE(downloads[i]["total"].is_null()) << downloads[i];
    // The dumped text tells the floating-point 0.0 from the integer 0, which compare as equal JSON
    // values.
    EXPECT_EQ(downloads[i]["percent"].dump(), "0.0") << downloads[i];
    EXPECT_EQ(downloads[i]["indeterminate"], true) << downloads[i];
    EXPECT_GE(downloads[i]["downloaded"].get<std::uint64_t>(), previous);
    previous = downloads[i]["downloaded"].get<std::uint64_t>();
  }
  // Once the body has ended, the number of bytes received serves as the total, so the last event
  // looks just like that of a download with a known length.
  EXPECT_EQ(downloads.back(), downloading(bundle.size(), bundle.size(), 85.0, false));
}

TEST_F(Installer, ABodyOfKnownLengthClimbsTo85AtItsEnd) {
  time.step = std::chrono::milliseconds(250);
  ZipBuilder builder;
  builder.add("python_backend", sampleData(500000, 4), method::kMethodStored);
  const std::string bundle = builder.build();
  ASSERT_TRUE(installServed(bundle).ok());

  std::vector<EventPayload> downloads;
  for (const auto& e : progressOf(sink))
    if (e["phase"] == "downloading") downloads.push_back(e);
  ASSERT_GT(downloads.size(), 3u);
  EXPECT_EQ(downloads.front(), downloading(0, bundle.size(), 0.0, false));
  double previous = 0;
  for (const auto& e : downloads) {
    EXPECT_EQ(e["total"], bundle.size());
    EXPECT_EQ(e["indeterminate"], false);
    const double percent = e["percent"].get<double>();
    EXPECT_GE(percent, previous);
    // Downloading fills the first 85 percent in proportion to the bytes received: half the bundle
    // gives 42.5. The comparison tolerates only rounding in the last places.
    EXPECT_DOUBLE_EQ(percent, 85.0 * e["downloaded"].get<double>() / double(bundle.size()));
    previous = percent;
  }
  // The event at the known end, then the one after the body's end.
  EXPECT_EQ(downloads[downloads.size() - 2], downloading(bundle.size(), bundle.size(), 85.0, false));
  EXPECT_EQ(downloads.back(), downloading(bundle.size(), bundle.size(), 85.0, false));
}

TEST_F(Installer, FollowsRedirectsAndNamesItself) {
  ZipBuilder builder;
  builder.add("python_backend", "program");
  const std::string bundle = builder.build();
  server.serve("/releases/bundle.zip", bundle);
  // The first redirect names a path on the same server and the second a full address, so both
  // forms of Location are followed.
  server.redirect("/latest", "/moved", 301);
  server.redirect("/moved", server.url("/releases/bundle.zip"), 302);
  ASSERT_TRUE(install(server.url("/latest"), sha256Hex(bundle)).ok());
  EXPECT_EQ(readFile(where.installedCopy), "program");
  // Three requests are expected, two redirects and the bundle, and each must carry the same agent
  // name, not just the first.
  EXPECT_EQ(server.userAgents(), std::vector<std::string>(3, "Orvane AI/1.0"));
}

// The status is judged before the temporary file is created and before the first progress event.
// The message is built from the status alone, so the body of an error page does not appear in it.
TEST_F(Installer, RefusedResponsesFailWithoutATempFile) {
  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {404, "", "Download failed: HTTP 404 Not Found"},
      {404, "<html>not here</html>", "Download failed: HTTP 404 Not Found"},
      {403, "<html>no</html>", "Download failed: HTTP 403 Forbidden"},
      {500, "", "Download failed: HTTP 500 Internal Server Error"},
      {503, "busy", "Download failed: HTTP 503 Service Unavailable"},
  };
  for (const auto& c : cases) {
    server.status("/answer", c.status, c.body);
    // The digest only has to be well formed, 64 hex digits, to get past the check that comes
    // before the request. It is not compared, since no bundle arrives.
    const Result<nlohmann::json> got = install(server.url("/answer"), std::string(64, 'a'));
    EXPECT_EQ(got.error(), c.error);
    // The backend folder is already there because it is made before the request is sent.
    EXPECT_TRUE(fs::is_directory(where.folder));
    EXPECT_FALSE(tempBundleExists()) << c.status;
  }
  EXPECT_TRUE(progressOf(sink).empty());
}

TEST_F(Installer, RequestsThatCannotBeMadeFailBeforeAnyFile) {
  int closedPort;
  {
    BundleServer gone;  // a port that was just free, now closed again
    closedPort = gone.port();
  }
  // These fail for different reasons: a refused connection, text that is no URL, two schemes other
  // than HTTP, and a host under .invalid, a top-level domain reserved so that it never resolves.
  const std::string addresses[] = {"http://127.0.0.1:" + std::to_string(closedPort) + "/bundle.zip",
                                   "not an address", "ftp://127.0.0.1/bundle.zip", "file:///etc/passwd",
                                   "http://no-such-host.invalid/bundle.zip"};
  for (const auto& url : addresses) {
    const Result<nlohmann::json> got = install(url, std::string(64, 'a'));
    ASSERT_FALSE(got.ok()) << url;
    // rfind with position 0 can match only at the start, which makes it a test for a prefix. The
    // rest of the message depends on the cause, so only its presence is checked.
    EXPECT_EQ(got.error().rfind("Download failed: ", 0), 0u) << got.error();
    EXPECT_GT(got.error().size(), std::string("Download failed: ").size()) << url;
    EXPECT_FALSE(tempBundleExists()) << url;
  }
  EXPECT_TRUE(progressOf(sink).empty());
}

TEST_F(Installer, AServerClosingMidBodyLeavesTheTempFile) {
  ZipBuilder builder;
  builder.add("python_backend", sampleData(300000, 5), method::kMethodStored);
  const std::string bundle = builder.build();
  // The response announces the full length but stops after 100000 bytes, so the failure comes
  // while the body is being read. By then the temporary file exists, and the message starts with
  // "Download error" rather than "Download failed".
  server.serveCut("/cut.zip", bundle, 100000);
  const Result<nlohmann::json> got = install(server.url("/cut.zip"), sha256Hex(bundle));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().rfind("Download error: ", 0), 0u) << got.error();
  EXPECT_TRUE(tempBundleExists());
  EXPECT_FALSE(fs::exists(where.installedCopy));
  const auto events = progressOf(sink);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), downloading(0, bundle.size(), 0.0, false));
  // The early end must not be reported as a finished download: the last count stays below the
  // announced size.
  EXPECT_LT(events.back()["downloaded"].get<std::uint64_t>(), bundle.size());
}

// ---- Digest ------------------------------------------------------------------------------------

TEST_F(Installer, AMalformedDigestFailsBeforeAnyRequest) {
  const std::string good = std::string(63, 'a') + "b";
  // In order: empty, one digit short, one too many, a letter outside hex, a leading space and a
  // trailing line break. The last three are still 64 characters long, so checking the length alone
  // would accept them, and trimming the text is not expected either.
  const std::string malformed[] = {"", good.substr(1), good + "c", "g" + good.substr(1), " " + good.substr(1),
                                   good.substr(0, 62) + "\r\n"};
  server.serve("/bundle.zip", "whatever");
  for (const auto& sha : malformed) {
    const Result<nlohmann::json> got = install(server.url("/bundle.zip"), sha);
    EXPECT_EQ(got.error(), kMalformedDigestMessage) << sha;
  }
  // No request and no backend folder together show that the digest is checked before anything is
  // created or contacted.
  EXPECT_EQ(server.requests(), 0);
  EXPECT_FALSE(fs::exists(where.folder));
  EXPECT_TRUE(progressOf(sink).empty());
}

TEST_F(Installer, AWrongDigestDeletesTheBundleAndUnpacksNothing) {
  ZipBuilder builder;
  builder.add("python_backend", "program");
  const std::string bundle = builder.build();
  server.serve("/bundle.zip", bundle);
  std::string wrong = sha256Hex(bundle);
  // Changes one digit to another valid one, so the digest stays well formed and the failure can
  // come only from the comparison with the downloaded bytes.
  wrong[10] = wrong[10] == '0' ? '1' : '0';
  const Result<nlohmann::json> got = install(server.url("/bundle.zip"), wrong);
  EXPECT_EQ(got.error(), kDigestMismatchMessage);
  // The folder itself remains, since listing it would throw otherwise. An empty list covers both
  // the deleted bundle and the absence of unpacked files.
  EXPECT_TRUE(filesUnder(where.folder).empty());
  // The download itself went through to its end.
  EXPECT_EQ(progressOf(sink).back(), downloading(bundle.size(), bundle.size(), 85.0, false));
}

// ---- Already installed, removal ----------------------------------------------------------------

TEST_F(Installer, AnExistingInstalledCopyEndsAtOnce) {
  fs::create_directories(where.folder);
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  // Whatever bears the program's name counts as installed. The dangling link shows that the name
  // itself is looked at, not the target, which does not exist.
  const Case cases[] = {
      {"a file", [&] { writeFile(where.installedCopy, "old"); }},
      {"a dangling link", [&] { fs::create_symlink(root.path() / "nowhere", where.installedCopy); }},
      {"a folder", [&] { fs::create_directory(where.installedCopy); }},
  };
  for (const auto& c : cases) {
    // Clears what the previous case made, as the next one creates something of another kind under
    // the same name. On the first pass there is nothing to remove, which is not an error.
    fs::remove_all(where.installedCopy);
    c.make();
    // Neither the address nor the digest could pass its own check, so success shows that the look
    // for an installed copy comes before both.
    const Result<nlohmann::json> got = install("http://127.0.0.1:1/unreachable.zip", "not even a digest");
    EXPECT_TRUE(got.ok()) << c.name;
    EXPECT_TRUE(got.value().is_null()) << c.name;
  }
  EXPECT_EQ(server.requests(), 0);
  EXPECT_TRUE(progressOf(sink).empty());
}

TEST_F(Installer, RemovingTheBackendFolder) {
  EXPECT_TRUE(removeBackendFolder(where.folder).ok());  // absent: nothing to do

  ZipBuilder builder;
  builder.add("python_backend", "program").add("lib/deep/x.bin", sampleData(1000, 1));
  ASSERT_TRUE(installServed(builder.build()).ok());
  // Only the backend folder goes; the application data folder above it must survive, as it may
  // hold other data.
  const Result<nlohmann::json> got = removeBackendFolder(where.folder);
  EXPECT_TRUE(got.ok());
  EXPECT_TRUE(got.value().is_null());
  EXPECT_FALSE(fs::exists(where.folder));
  EXPECT_TRUE(fs::exists(appData));

  // Then a new install repairs everything.
  ASSERT_TRUE(installServed(builder.build()).ok());
  EXPECT_TRUE(fs::exists(where.folder / "lib/deep/x.bin"));
}

TEST(BackendRemoval, AFolderThatCannotBeDeletedIsReported) {
  // Not even root may delete what the kernel's process file system lists.
  const fs::path folder = "/proc/self/fdinfo";
  const Result<nlohmann::json> got = removeBackendFolder(folder);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().rfind("Failed to remove backend folder /proc/self/fdinfo: ", 0), 0u) << got.error();
}

// ---- Finding the program -----------------------------------------------------------------------

TEST_F(Installer, AProgramInASubfolderIsCopiedIntoPlace) {
  ZipBuilder builder;
  // The mode is the Unix file mode in octal: 0100000 marks a regular file and 0750 holds the
  // permissions, which the copy in the top folder must receive as well.
  const ZipEntrySpec program{.name = "dist/bin/python_backend", .data = "#!/bin/sh\nexit 0\n", .unixMode = 0100750};
  builder.add("dist/readme.txt", "hello").add(program);
  ASSERT_TRUE(installServed(builder.build()).ok());
  EXPECT_EQ(readFile(where.installedCopy), program.data);
  EXPECT_EQ(readFile(where.folder / "dist/bin/python_backend"), program.data);  // stays where it was
  EXPECT_EQ(fs::status(where.installedCopy).permissions(), static_cast<fs::perms>(0750));
  EXPECT_EQ(progressOf(sink).back(), complete());
}

// The name is matched exactly, although the archive itself unpacks without trouble. The bundle is
// therefore already deleted when this error is reported, unlike after a failure during unpacking,
// and no completion event is sent.
TEST_F(Installer, AProgramWithOtherLetterCaseIsNotFound) {
  ZipBuilder builder;
  builder.add("dist/Python_Backend", "x").add("dist/lib.so", "y");
  const Result<nlohmann::json> got = installServed(builder.build());
  EXPECT_EQ(got.error(), "Backend install completed but python_backend was not found under " + where.folder.string());
  EXPECT_FALSE(fs::exists(where.installedCopy));
  EXPECT_FALSE(tempBundleExists());
  EXPECT_NE(progressOf(sink).back()["phase"], "complete");
}

// ---- Permissions -------------------------------------------------------------------------------

TEST_F(Installer, PermissionsComeFromTheArchiveWithoutSpecialBits) {
  struct Case {
    const char* name;
    std::optional<uint32_t> mode;
    fs::perms program;  // what the installed copy gets
    fs::perms other;    // what another file with the same mode gets
  };
  // The mask can be read only by setting it, so it is set to 0 and put back at once. Files without
  // usable permissions are expected to get 0666 minus the mask: with a mask of 022 that is 0644.
  const mode_t mask = umask(0);
  umask(mask);
  const fs::perms byDefault = static_cast<fs::perms>(0666 & ~mask);
  // The file type bits decide whether a mode is used. 0107755 is a regular file whose 07000 bits
  // are dropped, leaving 0755. 0120777 is a symbolic link, so its permissions are ignored, and the
  // program gets 0755 just as it does without a mode.
  const Case cases[] = {
      {"no mode: the program becomes executable", std::nullopt, static_cast<fs::perms>(0755), byDefault},
      {"regular 0750", 0100750, static_cast<fs::perms>(0750), static_cast<fs::perms>(0750)},
      {"setuid, setgid and sticky dropped", 0107755, static_cast<fs::perms>(0755), static_cast<fs::perms>(0755)},
      {"a link is written as a plain file", 0120777, static_cast<fs::perms>(0755), byDefault},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dataRoot;
    where = platform::backendLocationsIn(dataRoot.path() / "app");
    ZipBuilder builder;
    for (const char* name : {"python_backend", "lib/other.so"})
      builder.add({.name = name, .data = "target/of/link", .unixMode = c.mode});
    ASSERT_TRUE(installServed(builder.build()).ok());
    // symlink_status does not follow links, so a link written here would show up as one instead of
    // being judged by its target.
    EXPECT_EQ(fs::symlink_status(where.installedCopy).type(), fs::file_type::regular);
    EXPECT_EQ(fs::status(where.installedCopy).permissions(), c.program);
    EXPECT_EQ(fs::symlink_status(where.folder / "lib/other.so").type(), fs::file_type::regular);
    EXPECT_EQ(fs::status(where.folder / "lib/other.so").permissions(), c.other);
    // The text that would be a link's target ends up as the content of a plain file.
    EXPECT_EQ(readFile(where.installedCopy), "target/of/link");
  }
}

// ---- Unpacking failures and hostile bundles ----------------------------------------------------

TEST_F(Installer, HostileNamesStayInsideTheBackendFolder) {
  // Parent steps, drive letters, share prefixes and leading slashes are dropped rather than
  // resolved: "a/../../x6" becomes "a/x6", not "x6" one level up. The `s` suffix on the x7 name
  // keeps the zero byte and what follows it, which a plain literal would lose.
  const std::string names[] = {"../x1", "..\\x2", "C:\\x3", "\\\\server\\share\\x4", "/tmp/orvane-abs/x5",
                               "a/../../x6", "x7\0../../y"s, "../../../../../../../../tmp/orvane-escape",
                               "\\\\?\\C:\\x8", "D:x9"};
  ZipBuilder builder;
  builder.add("python_backend", "program");
  for (const auto& name : names) builder.add(name, "data of " + name);
  ASSERT_TRUE(installServed(builder.build()).ok());

  // Everything written lies in the backend folder; nothing beside it, nothing at absolute paths.
  for (const auto& file : filesUnder(root.path()))
    EXPECT_EQ(file.rfind("com.brindlewick.app/python_backend/", 0), 0u) << file;
  // The listing above covers only the temporary root, so the absolute targets are checked
  // separately.
  EXPECT_FALSE(fs::exists("/tmp/orvane-abs"));
  EXPECT_FALSE(fs::exists("/tmp/orvane-escape"));
  const std::set<std::string> expected = {"python_backend", "x1", "x2", "x3", "x4", "tmp/orvane-abs/x5",
                                          "a/x6", "x7", "tmp/orvane-escape", "x8", "x9"};
  EXPECT_EQ(filesUnder(where.folder), expected);
  // The zero byte cuts the name but not the data, which arrives whole.
  EXPECT_EQ(readFile(where.folder / "x7"), "data of x7\0../../y"s);
}

TEST_F(Installer, UnpackingFailuresNameTheirCause) {
  const fs::path folder = where.folder;
  // The declared checksum does not belong to the data, so this entry can be recognised as bad only
  // after it has been unpacked.
  const ZipEntrySpec badCrc{.name = "lib/broken.bin", .data = sampleData(50000, 9), .crc = 0x12345678};
  const ZipEntrySpec encrypted{.name = "secret.bin", .data = "x", .encrypted = true};
  const ZipEntrySpec unknownMethod{.name = "odd.bin", .method = 77, .compressed = "zzzz"};

  struct Case {
    const char* name;
    std::string bundle;
    std::string errorStart;
  };
  // Used for the truncated case: the record that locates the directory sits at the end of a zip,
  // so half of the file cannot be opened as an archive.
  const std::string good = ZipBuilder().add("python_backend", sampleData(40000, 2)).build();
  // The prefix tells the stage: "Invalid zip" for an archive that cannot be opened, "Zip read
  // error" for an entry that cannot be read, and the messages with a path for trouble while
  // writing. The last two cases use one name as file and folder, in both orders, so that the
  // second entry collides with what the first left.
  const Case cases[] = {
      {"no entries", ZipBuilder().build(), "Zip read error: "},
      {"not a zip", "this is an HTML error page, not a bundle", "Invalid zip: "},
      {"empty body", "", "Invalid zip: "},
      {"truncated", good.substr(0, good.size() / 2), "Invalid zip: "},
      {"checksum mismatch", ZipBuilder().add("python_backend", "p").add(badCrc).build(),
       "Failed to extract " + (folder / "lib/broken.bin").string() + ": "},
      {"encrypted entry", ZipBuilder().add(encrypted).build(), "Zip read error: "},
      {"unknown method", ZipBuilder().add(unknownMethod).build(), "Zip read error: "},
      {"file where a folder must go", ZipBuilder().add("lib", "file").add("lib/x", "y").build(),
       "Failed to create dir " + (folder / "lib").string() + ": "},
      {"folder where a file must go", ZipBuilder().add("lib/", "", method::kMethodStored).add("lib", "y").build(),
       "Failed to write file " + (folder / "lib").string() + ": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Needed between cases: the checksum case unpacks the program before it fails, and a program
    // left in place would make the next install succeed at once. It also removes the old temporary
    // bundle, so the check below concerns this pass.
    fs::remove_all(folder);
    sink.clear();
    const Result<nlohmann::json> got = installServed(c.bundle);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().rfind(c.errorStart, 0), 0u) << got.error();
    EXPECT_GT(got.error().size(), c.errorStart.size()) << "the cause follows the prefix";
    // A failed install is not rolled back: the bundle stays for inspection.
    EXPECT_TRUE(tempBundleExists());
    EXPECT_NE(progressOf(sink).back()["phase"], "complete");
  }
}

TEST_F(Installer, TheNextInstallReplacesWhatAFailedOneLeft) {
  // The wrong checksum stands on the second entry, so lib/a is already written with its old
  // content when the install fails.
  const ZipEntrySpec badCrc{.name = "python_backend", .data = "new program", .crc = 1};
  ASSERT_FALSE(installServed(ZipBuilder().add("lib/a", "old").add(badCrc).build()).ok());
  ASSERT_TRUE(tempBundleExists());
  // Without this the next install would find something under the program's name and return success
  // without downloading.
  fs::remove(where.installedCopy);  // what the failed entry left half-written

  // Existing files are overwritten and the leftover temporary bundle is replaced, so apart from
  // the program's name a failed attempt does not need cleaning up first.
  ASSERT_TRUE(installServed(ZipBuilder().add("lib/a", "new").add("python_backend", "new program").build()).ok());
  EXPECT_EQ(readFile(where.folder / "lib/a"), "new");
  EXPECT_EQ(readFile(where.installedCopy), "new program");
  EXPECT_FALSE(tempBundleExists());
}

TEST_F(Installer, HostileArchivesNeverCrashNorWriteOutside) {
  // Builds a bundle with good entries whose end record states false values for the fields given,
  // such as 60000 entries where there are two.
  auto withLies = [](zip::testing::EndRecordLies lies) {
    return ZipBuilder().add("python_backend", "p").add("lib/x", "y").lies(lies).build();
  };
  // The declared sizes exceed 32 bits and so need the zip64 fields, while the data is five bytes
  // long. An unpacker that reserved memory by the declared size would fail here.
  const ZipEntrySpec hugeSize{.name = "python_backend", .data = "small", .zip64 = true, .declaredSize = 1ull << 62};
  const ZipEntrySpec hugeCompressed{
      .name = "lib/big", .data = "small", .zip64 = true, .declaredCompressedSize = 1ull << 40};
  const ZipEntrySpec offsetPastEnd{.name = "python_backend", .data = "p", .declaredOffset = 1u << 30};
  // 65535 is the longest name the 16-bit length field can hold, far beyond what common file
  // systems allow for one path component.
  const ZipEntrySpec longName{.name = std::string(65535, 'n'), .data = "x"};
  const ZipEntrySpec longPath{.name = "../" + std::string(60000, '/') + "x", .data = "x"};
  // Four megabytes of zeros pack into very little and claim to be 100 bytes, so the real output is
  // far larger than the declared size.
  const ZipEntrySpec bomb{.name = "python_backend", .data = std::string(4u << 20, '\0'), .declaredSize = 100};

  const std::string bundles[] = {
      withLies({.entries = 60000}),
      withLies({.entries = 0}),
      withLies({.directoryOffset = 0x7FFFFFFF}),
      withLies({.directorySize = 0xFFFFFFF0}),
      withLies({.directorySize = 3}),
      ZipBuilder().add(hugeSize).build(),
      ZipBuilder().add(hugeCompressed).build(),
      ZipBuilder().add(offsetPastEnd).build(),
      ZipBuilder().add(longName).build(),
      ZipBuilder().add(longPath).add("python_backend", "p").build(),
      ZipBuilder().add(bomb).build(),
      // an entry that overwrites the very bundle being unpacked
      ZipBuilder().add("backend_bundle.tmp.zip", "x").add("python_backend", sampleData(100000, 1)).build(),
  };
  const std::string prefixes[] = {"Invalid zip: ", "Zip read error: ", "Failed to extract ", "Failed to write file ",
                                  "Failed to create dir ", "Backend install completed but "};
  int index = 0;
  for (const auto& bundle : bundles) {
    SCOPED_TRACE("hostile bundle " + std::to_string(index++));
    fs::remove_all(where.folder);
    const Result<nlohmann::json> got = installServed(bundle);
    // Either outcome is accepted, since some of these bundles may still unpack. A failure must use
    // one of the known prefixes, and in both cases the files must lie below the backend folder.
    if (!got.ok()) {
      bool known = false;
      for (const auto& p : prefixes) known = known || got.error().rfind(p, 0) == 0;
      EXPECT_TRUE(known) << got.error();
    }
    for (const auto& file : filesUnder(root.path()))
      EXPECT_EQ(file.rfind("com.brindlewick.app/python_backend/", 0), 0u) << file;
  }
}

// A bundle that cannot be opened gets the system's reason instead of "Invalid zip", which would
// blame its content. The output folder is still absent, as the archive is opened before anything
// is created.
TEST(UnpackBundle, AFileThatCannotBeOpenedIsNotCalledInvalid) {
  TempDir dir;
  const auto got = unpackBundle(dir.path() / "gone.zip", dir.path() / "out", "python_backend", {});
  EXPECT_EQ(got.error(), "Failed to open zip: No such file or directory");
  EXPECT_FALSE(fs::exists(dir.path() / "out"));
}

// ---- Where things go ---------------------------------------------------------------------------

TEST_F(Installer, FoldersThatCannotBeMadeAreReported) {
  // The application data folder is a file: the backend folder cannot be made below it.
  fs::create_directories(appData.parent_path());
  writeFile(appData, "not a folder");
  // With a file in the way, making the folder fails before a request is sent; the count at the end
  // of the test confirms it.
  const Result<nlohmann::json> noFolder = install(server.url("/bundle.zip"), std::string(64, 'a'));
  EXPECT_EQ(noFolder.error(), "Failed to create install dir " + where.folder.string() + ": Not a directory");
  // The file has to go before the next step can create folders at the same path.
  fs::remove(appData);

  // The temporary bundle's name is taken by a folder.
  fs::create_directories(where.tempBundle);
  ZipBuilder builder;
  builder.add("python_backend", "p");
  const Result<nlohmann::json> noTemp = installServed(builder.build());
  EXPECT_EQ(noTemp.error(), "Failed to create temp zip: Is a directory");
  EXPECT_TRUE(progressOf(sink).empty());
  // The one request belongs to the second install: the temporary file is created only after the
  // server has answered, and its failure comes before the first progress event.
  EXPECT_EQ(server.requests(), 1);
}

TEST(EnsureBackendInstalled, InstallsUnderTheApplicationDataFolder) {
  TempDir data;
  // Must be set before the calls below, because neither ensureBackendInstalled nor
  // removeDownloadedBackend takes a folder; both find it through the environment.
  testing::ScopedEnv xdg("XDG_DATA_HOME", data.path().string());
  BundleServer server;
  const std::string bundle = ZipBuilder().add("python_backend", "program").build();
  server.serve("/b.zip", bundle);
  ProgressSink sink;
  const fs::path folder = data.path() / "com.brindlewick.app" / "python_backend";

  // This entry point takes no clock, so the number of timed events can vary from run to run, and
  // only the last one is checked.
  const Result<nlohmann::json> installed = ensureBackendInstalled(sink, server.url("/b.zip"), sha256Hex(bundle));
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_EQ(readFile(folder / "python_backend"), "program");
  EXPECT_EQ(progressOf(sink).back(), complete());

  EXPECT_TRUE(removeDownloadedBackend().ok());
  EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
}  // namespace orvane
