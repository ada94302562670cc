// What the page learns about its downloads, as the exact JSON text it receives.
#include <gtest/gtest.h>

#include <fstream>

#include "app/download_ledger.h"
#include "test_support.h"

namespace orvane {
namespace {
namespace fs = std::filesystem;
using testing::RecordingSink;

// Payloads of one event in the order the sink recorded them, each as the text the page gets, so
// that a changed key order fails a test just as a changed value does.
std::vector<std::string> textsOf(const RecordingSink& sink, const std::string& event) {
  std::vector<std::string> out;
  for (const auto& p : sink.orderedPayloads(event)) out.push_back(jsonTextForPage(p));
  return out;
}

// Follows three downloads from begin to finish, checking the chosen path, the started event and
// the finished event of each. The file written first takes "report.pdf" on disk, so the first
// download of that name moves on to "report (1).pdf".
TEST(DownloadLedger, NamesEachFileAsWrittenAndTellsThePageWhichDownloadItWas) {
  testing::TempDir dir;
  const fs::path folder = dir.path();
  std::ofstream(folder / "report.pdf") << "earlier export";
  RecordingSink sink;
  DownloadLedger ledger(sink);

  // Two quick downloads of one name: the second is not given the name the first is writing.
  const auto a = ledger.begin(folder, "report.pdf");
  // Nothing has been written at a.path yet, so the disk alone would offer "report (1).pdf" again.
  // The ledger has to count the names of running downloads as taken too, which leads to "report
  // (2).pdf".
  const auto b = ledger.begin(folder, "report.pdf");
  const auto c = ledger.begin(folder, "notes.txt");
  EXPECT_EQ(a.path, folder / "report (1).pdf");
  EXPECT_EQ(b.path, folder / "report (2).pdf");
  EXPECT_EQ(c.path, folder / "notes.txt");
  const std::string f = folder.string();
  // Ids count up from 1 in the order of the begin calls. The suggested name is reported unchanged
  // beside the name really used, so the page can match a download to what it asked for.
  EXPECT_EQ(textsOf(sink, kDownloadStartedEvent),
            (std::vector<std::string>{
                "{\"id\":1,\"suggestedName\":\"report.pdf\",\"fileName\":\"report (1).pdf\",\"path\":\"" + f + "/report (1).pdf\"}",
                "{\"id\":2,\"suggestedName\":\"report.pdf\",\"fileName\":\"report (2).pdf\",\"path\":\"" + f + "/report (2).pdf\"}",
                "{\"id\":3,\"suggestedName\":\"notes.txt\",\"fileName\":\"notes.txt\",\"path\":\"" + f + "/notes.txt\"}",
            }));

  // Ends in any order, each told once, with where the engine wrote it and why one failed.
  ledger.finish(b.id, DownloadEnd::Completed, "ignored");
  ledger.finish(c.id, DownloadEnd::Interrupted, "Insufficient free space");
  ledger.finish(a.id, DownloadEnd::Cancelled, "", folder / "report (1).pdf");
  // A second end for the same id sends nothing: the list below holds three events, and id 1 stays
  // "cancelled" although this call says Completed.
  ledger.finish(a.id, DownloadEnd::Completed);
  // Events come in the order of the finish calls (2, 3, 1), not of the ids. The reason passed with
  // a completed download is left out, so "ignored" becomes an empty error, while the interrupted
  // one keeps its text.
  EXPECT_EQ(textsOf(sink, kDownloadFinishedEvent),
            (std::vector<std::string>{
                "{\"id\":2,\"suggestedName\":\"report.pdf\",\"fileName\":\"report (2).pdf\",\"path\":\"" + f +
                    "/report (2).pdf\",\"state\":\"completed\",\"error\":\"\"}",
                "{\"id\":3,\"suggestedName\":\"notes.txt\",\"fileName\":\"notes.txt\",\"path\":\"" + f +
                    "/notes.txt\",\"state\":\"interrupted\",\"error\":\"Insufficient free space\"}",
                "{\"id\":1,\"suggestedName\":\"report.pdf\",\"fileName\":\"report (1).pdf\",\"path\":\"" + f +
                    "/report (1).pdf\",\"state\":\"cancelled\",\"error\":\"\"}",
            }));

  // A name is free again once its download has ended without leaving a file.
  EXPECT_EQ(ledger.begin(folder, "report.pdf").path, folder / "report (1).pdf");
}

// Only a file that a download of this run wrote, and that is still that file, is handed out.
TEST(DownloadLedger, HandsOutOnlyFilesThisRunCompletedAndStillThere) {
  // Brings one download into each state the ledger tells apart, then asks for all of them by id.
  // Apart from the kept file, every case has to be refused with the message for its own cause.
  testing::TempDir dir;
  const fs::path folder = dir.path();
  RecordingSink sink;
  DownloadLedger ledger(sink);
  // The stream is a temporary, so the file is closed and its bytes are out when the statement
  // ends, before finish is called. Opening also truncates, which lets a second call replace a
  // file's content.
  const auto write = [](const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; };

  const auto kept = ledger.begin(folder, "kept.pdf");
  write(kept.path, "%PDF kept");
  ledger.finish(kept.id, DownloadEnd::Completed);
  // Never finished, so it is still running when the table asks for it.
  const auto writing = ledger.begin(folder, "writing.pdf");
  // No file is written for the failed and the cancelled download; their expected message names the
  // outcome, not a missing file.
  const auto failed = ledger.begin(folder, "failed.pdf");
  ledger.finish(failed.id, DownloadEnd::Interrupted, "Insufficient free space");
  const auto cancelled = ledger.begin(folder, "cancelled.pdf");
  ledger.finish(cancelled.id, DownloadEnd::Cancelled);
  const auto deleted = ledger.begin(folder, "deleted.pdf");
  write(deleted.path, "%PDF deleted");
  ledger.finish(deleted.id, DownloadEnd::Completed);
  fs::remove(deleted.path);
  const auto replaced = ledger.begin(folder, "replaced.pdf");
  write(replaced.path, "%PDF first");
  ledger.finish(replaced.id, DownloadEnd::Completed);
  // The new content is 25 bytes against 10 before, so the change shows in the size even if both
  // writes get the same timestamp.
  write(replaced.path, "%PDF another file, longer");

  const std::string f = folder.string();
  struct Case {
    const char* what;
    std::uint64_t id;
    std::string refusal;  // empty: handed out
  } cases[] = {
      {"completed and untouched", kept.id, ""},
      {"never handed out", 999, "Only a file this app saved since it started can be opened from here."},
      {"the unused id 0", 0, "Only a file this app saved since it started can be opened from here."},
      {"still being written", writing.id, "The file is still being written; try again in a moment."},
      {"interrupted", failed.id, "That download did not complete, so there is no file to open."},
      {"cancelled", cancelled.id, "That download did not complete, so there is no file to open."},
      {"deleted since", deleted.id, "The file " + f + "/deleted.pdf is no longer there; it was moved or deleted."},
      {"replaced since", replaced.id,
       "The file " + f + "/replaced.pdf has been replaced or changed since it was saved; open it from its folder instead."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A success is expected to carry an empty error, so one comparison serves both kinds of case.
    // The value is read only after ok(), since a refusal has none.
    const Result<fs::path> file = ledger.completedFile(c.id);
    EXPECT_EQ(file.error(), c.refusal);
    if (c.refusal.empty() && file.ok()) EXPECT_EQ(file.value(), kept.path);
  }
}

}  // namespace
}  // namespace orvane
