// What the page learns about its downloads, as the exact JSON text it receives.
#include <gtest/gtest.h>

#include <fstream>

#include "app/download_ledger.h"
#include "test_support.h"

namespace orvane {
namespace {
namespace fs = std::filesystem;
using testing::RecordingSink;

std::vector<std::string> textsOf(const RecordingSink& sink, const std::string& event) {
  std::vector<std::string> out;
  for (const auto& p : sink.orderedPayloads(event)) out.push_back(jsonTextForPage(p));
  return out;
}

TEST(DownloadLedger, NamesEachFileAsWrittenAndTellsThePageWhichDownloadItWas) {
  testing::TempDir dir;
  const fs::path folder = dir.path();
  std::ofstream(folder / "report.pdf") << "earlier export";
  RecordingSink sink;
  DownloadLedger ledger(sink);

  // Two quick downloads of one name: the second is not given the name the first is writing.
  const auto a = ledger.begin(folder, "report.pdf");
  const auto b = ledger.begin(folder, "report.pdf");
  const auto c = ledger.begin(folder, "notes.txt");
  EXPECT_EQ(a.path, folder / "report (1).pdf");
  EXPECT_EQ(b.path, folder / "report (2).pdf");
  EXPECT_EQ(c.path, folder / "notes.txt");
  const std::string f = folder.string();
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
  ledger.finish(a.id, DownloadEnd::Completed);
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

}  // namespace
}  // namespace orvane
