// When the app refuses to start as root, and that it says which switch turns the sandbox off.
#include "app/engine_sandbox.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(EngineSandbox, RefusesRootOnlyWhileTheSandboxIsOn) {
  struct Case {
    const char* name;
    SandboxSwitches switches;
    bool refused;
  };
  const Case cases[] = {
      {"a normal user", {false, false, "", {"orvane-ai"}}, false},
      {"a normal user with a link", {false, false, "", {"orvane-ai", "orvane://app/#/reset-password?email=a@b.c&token=t"}}, false},
      {"root", {true, false, "", {"orvane-ai"}}, true},
      {"root with other engine flags", {true, false, "--disable-gpu --no-sandboxes", {"orvane-ai"}}, true},
      {"root with the switch", {true, true, "", {"orvane-ai"}}, false},
      {"root with the engine flag", {true, false, "--disable-gpu  --no-sandbox", {"orvane-ai"}}, false},
      {"root with the argument", {true, false, "", {"orvane-ai", "--no-sandbox"}}, false},
      {"root whose program is named like the argument", {true, false, "", {"--no-sandbox"}}, true},
  };
  for (const Case& c : cases) {
    const auto refusal = rootSandboxRefusal(c.switches);
    EXPECT_EQ(refusal.has_value(), c.refused) << c.name;
    if (refusal) {
      EXPECT_EQ(refusal->find('\n'), std::string::npos) << c.name << ": one line";
      EXPECT_NE(refusal->find("QTWEBENGINE_DISABLE_SANDBOX=1"), std::string::npos) << c.name;
      EXPECT_NE(refusal->find("as root"), std::string::npos) << c.name;
      EXPECT_EQ(refusal->rfind("Orvane AI: ", 0), 0u) << c.name;
    }
  }
}

}  // namespace
}  // namespace orvane
