/*
 * Pins down which paths openRecording accepts and the exact error text of its refusals, using real
 * files in a temporary folder. wavBytes builds the sample audio, and the first two tests cover
 * opening and content checks. The RecordingsFolder fixture surrounds a recordings folder with
 * lookalikes, and its open() runs the call on another thread so that a blocked call fails the test
 * instead of stopping the run. The last test gives isLocalPath text alone, with no files behind
 * it.
 */
#include "files/audio_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "files/local_paths.h"

#include "test_support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// A 44-byte header followed by dataBytes bytes of 0x01. The RIFF size leaves out its own first 8
// bytes, hence 36 + dataBytes: for 3200 the file has 3244 bytes and the field says 3236, written
// low byte first as A4 0C 00 00.
std::string wavBytes(std::uint32_t dataBytes) {
  std::string h = "RIFF";
  auto u32 = [&h](std::uint32_t v) { for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>((v >> (8 * i)) & 0xFF)); };
  u32(36 + dataBytes);
  h += "WAVEfmt ";
  u32(16);
  // The explicit length keeps the zero bytes, at which a plain C string would end.
  h += std::string("\x01\x00\x01\x00", 4);  // PCM, mono
  u32(16000);
  // Bytes per second: 16000 samples of 2 bytes in one channel.
  u32(32000);
  h += std::string("\x02\x00\x10\x00", 4);  // block align 2, 16 bits
  h += "data";
  u32(dataBytes);
  return h + std::string(dataBytes, '\x01');
}

TEST(OpenRecording, OpensAWavFileAtItsStart) {
  testing::TempDir dir;
  const fs::path file = dir.path() / "mixed é.wav";
  testing::writeFile(file, wavBytes(3200));
  Result<AudioFile> got = openRecording(file.string(), {dir.path()});
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->bytes, 44u + 3200u);
  char first[4] = {};
  // Reading on from the handle must give the very first bytes, so openRecording may not leave the
  // position behind a header it has looked at.
  ASSERT_EQ(std::fread(first, 1, 4, got->file.get()), 4u);
  EXPECT_EQ(std::string(first, 4), "RIFF");
}

TEST(OpenRecording, RefusesWhatIsNotAWavFileOnDisk) {
  testing::TempDir dir;
  testing::writeFile(dir.path() / "empty.wav", "");
  testing::writeFile(dir.path() / "notes.txt", "hello, this is not audio");
  testing::writeFile(dir.path() / "short.wav", "RIFF");
  fs::create_directory(dir.path() / "folder.wav");
  const std::string base = dir.path().string();
  // The path with an embedded NUL would name empty.wav if cut at that byte and give "Empty audio
  // data"; expecting "Invalid file path" shows that the whole string is checked first. short.wav
  // shows that the RIFF mark alone is not enough.
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {"", "Invalid file path"},
      {base + "/empty.wav" + std::string(1, '\0') + "x", "Invalid file path"},
      {base + "/missing.wav", "File not found: " + base + "/missing.wav"},
      {base + "/folder.wav", "Not a file: " + base + "/folder.wav"},
      {base + "/empty.wav", "Empty audio data"},
      {base + "/notes.txt", "Not a WAV audio file"},
      {base + "/short.wav", "Not a WAV audio file"},
      {":/test/resource-probe.txt", "File not found: :/test/resource-probe.txt"},  // never a resource
  };
  for (const auto& c : cases) {
    // The temporary folder itself is the allowed one, so the files made above are refused for what
    // they are, not for where they lie.
    Result<AudioFile> got = openRecording(c.path, {dir.path()});
    EXPECT_FALSE(got.ok()) << c.path;
    EXPECT_EQ(got.error(), c.error) << c.path;
  }
}

// A recordings folder as the backend leaves it, with things around it that must not be played.
class RecordingsFolder : public ::testing::Test {
 protected:
  RecordingsFolder() {
    fs::create_directories(recordings / "2026-03-01_09-30-00");
    fs::create_directories(outside);
    // Its name begins with "recordings", so a check that only compared the start of the path text
    // would let it through.
    fs::create_directories(root / "recordings-old");
    testing::writeFile(inside, wavBytes(3200));
    testing::writeFile(outside / "x.wav", wavBytes(3200));
    testing::writeFile(root / "recordings-old" / "x.wav", wavBytes(3200));
  }
  // Refusals run under a guard: a refusal that opened one of the FIFOs would wait for a writer.
  Result<AudioFile> open(const std::string& path) {
    struct Run {
      std::promise<Result<AudioFile>> done;
    };
    // Shared with the thread, and path and folders are captured by value, because a hung call is
    // left detached and may still use them after open() has returned.
    auto run = std::make_shared<Run>();
    auto ended = run->done.get_future();
    std::thread([run, path, folders = std::vector<fs::path>{recordings}] {
      run->done.set_value(openRecording(path, folders));
    }).detach();
    if (ended.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "opening " << path << " did not return";
      // This text matches no expected error, so the calling test's own comparison fails too.
      return Failure{"hung"};
    }
    return ended.get();
  }
  // Members are initialised in this order, and the later paths are built from the earlier ones, so
  // dir must stay first.
  testing::TempDir dir;
  fs::path root = dir.path();
  fs::path recordings = root / "app" / "recordings";
  fs::path inside = recordings / "2026-03-01_09-30-00" / "mixed.wav";
  fs::path outside = root / "elsewhere";
};

TEST_F(RecordingsFolder, PlaysWhatLiesInsideWithItsLinksFollowed) {
  fs::create_symlink(inside, recordings / "link-in.wav");
  fs::create_symlink(recordings, root / "recordings-link");
  // Four spellings of the same file: direct, through a link inside the folder, through a link to
  // the folder from outside, and through "..".
  for (const fs::path& path : {inside, recordings / "link-in.wav", root / "recordings-link" / "2026-03-01_09-30-00" / "mixed.wav",
                               recordings / ".." / "recordings" / "2026-03-01_09-30-00" / "mixed.wav"}) {
    Result<AudioFile> got = open(path.string());
    ASSERT_TRUE(got.ok()) << path << ": " << got.error();
    EXPECT_EQ(got->bytes, 44u + 3200u);
  }
}

TEST_F(RecordingsFolder, RefusesEverythingElseWithoutOpeningIt) {
  // FIFOs as trip wires: opening one for reading waits for a writer, so a refusal that returns
  // has not opened it.
  ASSERT_EQ(::mkfifo((recordings / "fifo.wav").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((outside / "fifo.wav").c_str(), 0600), 0);
  fs::create_symlink(outside / "x.wav", recordings / "link-out.wav");
  fs::create_symlink(outside / "fifo.wav", recordings / "link-fifo.wav");
  // Makes folder-out/x.wav look like a file two levels inside recordings while it really lies in
  // elsewhere.
  fs::create_symlink(outside, recordings / "2026-03-01_09-30-00" / "folder-out");
  const std::string in = recordings.string();
  const std::string out = outside.string();
  // The expected texts also fix the order of the checks. A FIFO outside is "Not a recording of
  // this app" but one inside is "Not a file", so location is judged before file type. The path is
  // quoted as the caller gave it, not as resolved.
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {out + "/x.wav", "Not a recording of this app: " + out + "/x.wav"},
      {out + "/fifo.wav", "Not a recording of this app: " + out + "/fifo.wav"},
      {in + "/../../elsewhere/x.wav", "Not a recording of this app: " + in + "/../../elsewhere/x.wav"},
      {root.string() + "/recordings-old/x.wav", "Not a recording of this app: " + root.string() + "/recordings-old/x.wav"},
      {in + "/link-out.wav", "Not a recording of this app: " + in + "/link-out.wav"},
      {in + "/link-fifo.wav", "Not a recording of this app: " + in + "/link-fifo.wav"},
      {in + "/2026-03-01_09-30-00/folder-out/x.wav",
       "Not a recording of this app: " + in + "/2026-03-01_09-30-00/folder-out/x.wav"},
      {in + "/fifo.wav", "Not a file: " + in + "/fifo.wav"},
      {in + "/2026-03-01_09-30-00", "Not a file: " + in + "/2026-03-01_09-30-00"},
      {in + "/missing.wav", "File not found: " + in + "/missing.wav"},
      // Network and device paths, refused on their text: "//" + an existing recording names that
      // very file on Linux, and "//" + the FIFO would wait if it were opened.
      {"/" + inside.string(), "Not a local file: /" + inside.string()},
      {"/" + in + "/fifo.wav", "Not a local file: /" + in + "/fifo.wav"},
      {"\\\\server\\share\\mixed.wav", "Not a local file: \\\\server\\share\\mixed.wav"},
      {"//server/share/mixed.wav", "Not a local file: //server/share/mixed.wav"},
      {"\\\\?\\C:\\mixed.wav", "Not a local file: \\\\?\\C:\\mixed.wav"},
      {"/dev/zero", "Not a local file: /dev/zero"},
      {"", "Invalid file path"},
      {inside.string() + std::string(1, '\0') + "x", "Invalid file path"},
  };
  for (const auto& c : cases) {
    Result<AudioFile> got = open(c.path);
    EXPECT_FALSE(got.ok()) << c.path;
    EXPECT_EQ(got.error(), c.error) << c.path;
  }
}

TEST(IsLocalPath, RefusesNetworkAndDevicePathsOnTheirText) {
  // Windows forms are judged on every system. The near misses matter most: console.wav and
  // com10.wav are ordinary names, while nul.wav, Com1.wav and "nul .wav" are refused despite
  // extension, letter case or a space before the dot. The last path has its length given as 8 so
  // that the NUL and the b after it are kept.
  const struct {
    std::string path;
    bool local;
  } cases[] = {
      {"/home/ada/.local/share/com.brindlewick.app/recordings/a/mixed.wav", true},
      {"C:\\Users\\ada\\AppData\\Roaming\\com.brindlewick.app\\recordings\\a\\mixed.wav", true},
      {"C:/Users/ada/mixed.wav", true},
      {"relative/mixed.wav", true},
      {"/srv/console.wav", true},
      {"/srv/com10.wav", true},
      {"\\\\host\\share\\x.wav", false},
      {"//host/share/x.wav", false},
      {"\\/host/share/x.wav", false},
      {"/\\host\\share\\x.wav", false},
      {"\\\\?\\C:\\x.wav", false},
      {"\\\\.\\PhysicalDrive0", false},
      {"//?/C:/x.wav", false},
      {"//./pipe/x", false},
      {"\\??\\C:\\x.wav", false},
      {"/dev/stdin", false},
      {"/DEV/stdin", false},
      {"/dev", false},
      {"C:\\recordings\\CON", false},
      {"C:\\recordings\\nul.wav", false},
      {"C:\\recordings\\Com1.wav", false},
      {"lpt9", false},
      {"C:aux.txt", false},
      {"/srv/nul .wav", false},
      {std::string("/srv/a\0b", 8), false},
  };
  for (const auto& c : cases) EXPECT_EQ(isLocalPath(c.path), c.local) << c.path;
}

}  // namespace
}  // namespace orvane
