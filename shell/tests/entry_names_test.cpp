/*
 * Checks how raw archive entry names become paths below a target folder. A name is first cut into
 * plain components, which are then joined to the folder, so a name with nothing usable left gives
 * the folder itself. Whether an entry is a folder is read from the raw name, because cutting it up
 * loses the trailing separator.
 */
#include "installer/entry_names.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

using namespace std::string_literals;

TEST(EntryNames, KeepOnlyPlainComponents) {
  struct Case {
    std::string raw;
    std::vector<std::string> kept;
  };
  // Dot components are dropped, not resolved: "a/../../x" keeps "a". A name ends at its first NUL,
  // and the s suffix is needed to get the bytes after it into the string.
  const Case cases[] = {
      {"bin/python_backend", {"bin", "python_backend"}},
      {"bin\\lib\\x.dll", {"bin", "lib", "x.dll"}},
      {"../x", {"x"}},
      {"..\\x", {"x"}},
      {"a/../../x", {"a", "x"}},
      {"./a/./b", {"a", "b"}},
      {"/abs/x", {"abs", "x"}},
      {"\\abs\\x", {"abs", "x"}},
      {"C:\\x", {"x"}},
      {"C:x", {"x"}},
      {"c:/Windows/x", {"Windows", "x"}},
      {"\\\\server\\share\\x", {"x"}},
      {"//server/share/x/y", {"x", "y"}},
      {"\\\\?\\C:\\x", {"x"}},
      {"\\\\?\\UNC\\server\\share\\x", {"x"}},
      {"\\\\.\\device\\x", {"x"}},
      {"\\\\server", {}},
      {"x\0../../y"s, {"x"}},
      {"\0../y"s, {}},
      {"a//b///c", {"a", "b", "c"}},
      {"..", {}},
      {"", {}},
      {"dir/", {"dir"}},
      {"1:/x", {"1:", "x"}},  // only a letter makes a drive
      {"a/C:/x", {"a", "C:", "x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(entryPathComponents(c.raw), c.kept) << "raw name: " << c.raw;
}

TEST(EntryNames, OutputPathsStayInsideTheFolder) {
  const std::filesystem::path folder = "/data/python_backend";
  const std::string hostile[] = {"../x", "..\\x", "C:\\x", "\\\\server\\share\\x", "/abs/x", "a/../../x",
                                 "x\0../../y"s, "../../../../../../etc/passwd", "..", "/", std::string(65536, '/')};
  for (const auto& raw : hostile) {
    const std::filesystem::path out = entryOutputPath(folder, raw);
    // Works on the text alone, so the folder need not exist. A path equal to the folder gives ".",
    // which is not empty.
    const auto rel = out.lexically_relative(folder);
    EXPECT_FALSE(rel.empty()) << raw;
    EXPECT_EQ(rel.string().find(".."), std::string::npos) << raw;
    // The added "/" keeps a sibling such as /data/python_backend2 from passing as inside.
    EXPECT_TRUE(out == folder || out.string().rfind(folder.string() + "/", 0) == 0) << raw;
  }
  EXPECT_EQ(entryOutputPath(folder, "sub\\python_backend"), folder / "sub" / "python_backend");
  EXPECT_EQ(entryOutputPath(folder, "../"), folder);
}

TEST(EntryNames, FolderEntriesEndWithASeparatorBeforeSanitising) {
  EXPECT_TRUE(isFolderEntry("lib/"));
  EXPECT_TRUE(isFolderEntry("lib\\"));
  EXPECT_TRUE(isFolderEntry("../"));
  EXPECT_FALSE(isFolderEntry("lib"));
  EXPECT_FALSE(isFolderEntry("lib/\0x"s));
  EXPECT_FALSE(isFolderEntry(""));
}

}  // namespace
}  // namespace orvane
