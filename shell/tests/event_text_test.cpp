// The events the shell makes itself, compared as the exact JSON text the page receives: key
// order and number forms are part of what the page sees.
#include <gtest/gtest.h>

#include "backend/output_pump.h"
#include "installer/backend_install.h"
#include "installer/install_progress.h"
#include "installer/sha256_file.h"
#include "support/bundle_server.h"
#include "support/zip_builder.h"
#include "test_support.h"

namespace orvane {
namespace {

using testing::RecordingSink;

// Takes the payloads in their ordered form, since the tests below compare key order as part of the
// text.
std::vector<std::string> textsOf(const RecordingSink& sink, const std::string& event) {
  std::vector<std::string> out;
  for (const auto& p : sink.orderedPayloads(event)) out.push_back(jsonTextForPage(p));
  return out;
}

// Feeds the pump two progress updates and a last line, then ends it with an exit code. The second
// pump ends by a signal with no output at all.
TEST(EventText, ProgressAndTerminationFromThePump) {
  RecordingSink sink;
  OutputPump pump(sink, [](std::string_view) {});
  // The carriage return closes an update without a newline, as a progress bar redraws its line;
  // each update becomes an event of its own.
  pump.feedStderr(" 45%|####5     |\r");
  pump.feedStderr(" 46%|####6     |\r");
  pump.feedStderr("done\n");
  pump.terminate({3, std::nullopt});
  // Exactly two messages are expected, so the plain line "done" gives none of its own. It shows up
  // only in the termination text.
  EXPECT_EQ(textsOf(sink, "python-message"),
            (std::vector<std::string>{
                "{\"type\":\"progress\",\"mode\":\"percent\",\"value\":45,\"source\":\"stderr_tqdm\","
                "\"text\":\"Transcribing\xE2\x80\xA6 45%\",\"fg\":\"orange\"}",
                "{\"type\":\"progress\",\"mode\":\"percent\",\"value\":46,\"source\":\"stderr_tqdm\","
                "\"text\":\"Transcribing\xE2\x80\xA6 46%\",\"fg\":\"orange\"}",
            }));
  // The three pieces are joined and trimmed at the outer ends only: the first space and the last
  // newline go, while each inner carriage return and the space before 46% stay.
  EXPECT_EQ(textsOf(sink, "python-terminated"),
            std::vector<std::string>{"{\"code\":3,\"stderr\":\"45%|####5     |\\r 46%|####6     |\\rdone\"}"});

  RecordingSink bySignal;
  OutputPump ended(bySignal, [](std::string_view) {});
  // With no exit code the page gets null for it, and the signal number 9 does not appear in the
  // payload.
  ended.terminate({std::nullopt, 9});
  EXPECT_EQ(textsOf(bySignal, "python-terminated"), std::vector<std::string>{"{\"code\":null,\"stderr\":\"\"}"});
}

// Downloading fills 0 to 85 percent and extracting the remaining 15: 50 of 100 bytes gives 42.5,
// and 1 of 2 entries gives 85 + 7.5 = 92.5. Without a total the share is unknown, hence null and
// indeterminate.
TEST(EventText, InstallProgressPayloads) {
  const std::pair<EventPayload, std::string> cases[] = {
      {downloadingPayload(0, std::nullopt),
       R"({"phase":"downloading","downloaded":0,"total":null,"percent":0.0,"indeterminate":true})"},
      {downloadingPayload(50, 100),
       R"({"phase":"downloading","downloaded":50,"total":100,"percent":42.5,"indeterminate":false})"},
      {downloadedPayload(7, std::nullopt),
       R"({"phase":"downloading","downloaded":7,"total":7,"percent":85.0,"indeterminate":false})"},
      {extractingPayload(1, 2), R"({"phase":"extracting","percent":92.5,"current":1,"total":2})"},
      {completePayload(), R"({"phase":"complete","percent":100.0})"},
  };
  for (const auto& [payload, text] : cases) EXPECT_EQ(jsonTextForPage(payload), text);
}

TEST(EventText, AWholeInstallAsThePageSeesIt) {
  testing::TempDir root;
  const auto where = platform::backendLocationsIn(root.path() / "app");
  testing::BundleServer server;
  // A single entry, so extraction reports once, at 1 of 1, which is already 100 percent.
  const std::string bundle = zip::testing::ZipBuilder().add("python_backend", "program").build();
  server.serve("/b.zip", bundle);
  // The digest is taken from a file, so the served bytes are also written to disk; both copies
  // must be the same for the install to accept the download.
  testing::writeFile(root.path() / "b.zip", bundle);
  RecordingSink sink;
  const std::string size = std::to_string(bundle.size());
  ASSERT_TRUE(installBackend(where, server.url("/b.zip"), sha256OfFile(root.path() / "b.zip").value(), sink).ok());
  // The 85 percent event is expected twice, and the page must cope with the repeat. The total is
  // known from the first event on, so none of them is indeterminate.
  EXPECT_EQ(textsOf(sink, "backend-install-progress"),
            (std::vector<std::string>{
                R"({"phase":"downloading","downloaded":0,"total":)" + size + R"(,"percent":0.0,"indeterminate":false})",
                R"({"phase":"downloading","downloaded":)" + size + R"(,"total":)" + size +
                    R"(,"percent":85.0,"indeterminate":false})",
                R"({"phase":"downloading","downloaded":)" + size + R"(,"total":)" + size +
                    R"(,"percent":85.0,"indeterminate":false})",
                R"({"phase":"extracting","percent":100.0,"current":1,"total":1})",
                R"({"phase":"complete","percent":100.0})",
            }));
}

}  // namespace
}  // namespace orvane
