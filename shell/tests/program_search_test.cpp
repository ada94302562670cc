/*
 * Builds small trees in temporary folders and checks what findProgram makes of them. The result
 * has two layers: error() tells whether the search itself failed, and value() holds an optional
 * path that is empty when the search ran but met no match.
 */
#include "installer/program_search.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::writeFile;

TEST(ProgramSearch, FindsTheExactNameAtAnyDepth) {
  struct Case {
    const char* name;
    std::vector<std::string> files;  // relative to the folder
    std::optional<std::string> found;
  };
  const Case cases[] = {
      {"top level", {"python_backend", "lib/x"}, "python_backend"},
      {"deep", {"a/b/c/python_backend", "a/readme"}, "a/b/c/python_backend"},
      {"other letter case is not it", {"dist/Python_Backend", "dist/PYTHON_BACKEND"}, std::nullopt},
      {"a longer name is not it", {"python_backend.sh", "python_backend2"}, std::nullopt},
      {"empty", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const auto& f : c.files) {
      // Also fine for a top-level file, whose parent already exists.
      fs::create_directories((dir.path() / f).parent_path());
      writeFile(dir.path() / f, "x");
    }
    const auto got = findProgram(dir.path(), "python_backend");
    // Finding nothing is not an error, so this holds for the empty cases too.
    EXPECT_EQ(got.error(), "") << c.name;
    // Stops the test here on a mismatch, since the next line dereferences the optional.
    ASSERT_EQ(got.value().has_value(), c.found.has_value()) << c.name;
    if (c.found) EXPECT_EQ(*got.value(), dir.path() / *c.found) << c.name;
  }
}

TEST(ProgramSearch, AFolderWithTheProgramsNameIsSearchedNotTaken) {
  TempDir dir;
  fs::create_directories(dir.path() / "python_backend" / "inner");
  writeFile(dir.path() / "python_backend" / "inner" / "python_backend", "x");
  const auto got = findProgram(dir.path(), "python_backend");
  ASSERT_TRUE(got.value());
  EXPECT_EQ(*got.value(), dir.path() / "python_backend" / "inner" / "python_backend");
}

TEST(ProgramSearch, FollowsFolderLinksButNotRoundInCircles) {
  TempDir dir, outside;
  writeFile(outside.path() / "python_backend", "x");
  fs::create_directories(dir.path() / "a");
  fs::create_directory_symlink(dir.path(), dir.path() / "a" / "loop");
  // Checked before the second link exists, while the tree holds no match, so the search has to
  // exhaust it. Following a/loop leads back to the top and would never end if visited folders were
  // entered again.
  EXPECT_FALSE(findProgram(dir.path(), "python_backend").value());  // ends despite the loop

  fs::create_directory_symlink(outside.path(), dir.path() / "linked");
  const auto got = findProgram(dir.path(), "python_backend");
  ASSERT_TRUE(got.value());
  // The path is given as reached through the link, not resolved to the outside folder.
  EXPECT_EQ(*got.value(), dir.path() / "linked" / "python_backend");
}

TEST(ProgramSearch, AFolderThatCannotBeListedIsReported) {
  TempDir dir;
  const auto got = findProgram(dir.path() / "missing", "python_backend");
  EXPECT_EQ(got.error(), "Failed to scan dir " + (dir.path() / "missing").string() + ": No such file or directory");
}

}  // namespace
}  // namespace orvane
