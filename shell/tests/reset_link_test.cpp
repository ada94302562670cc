// Password-reset links from the command line or a later start.
#include "app/reset_link.h"

#include <gtest/gtest.h>


#include "test_support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

TEST(ResetLink, TakesOnlyWellFormedLinksOfTheAppsOwnSchemeAndRoute) {
  struct Case {
    std::string text;
    const char* email;  // nullptr: not a reset link
    const char* token;
  };
  const Case cases[] = {
      {"orvane://app/#/reset-password?email=ann%40clinic.example&token=abc123", "ann@clinic.example", "abc123"},
      {"orvane://app/?email=ann@clinic.example&token=abc123#/reset-password", "ann@clinic.example", "abc123"},
      {"orvane://app/index.html#reset-password?email=a@b.c&token=t", "a@b.c", "t"},
      {"orvane://app/#/reset-password/x?email=a@b.c&token=t", "a@b.c", "t"},
      {"ORVANE://APP/#/reset-password?email=a@b.c&token=t", "a@b.c", "t"},
      {"orvane://app/#/reset-password?email=a+b@c.d&token=x+y%2Fz", "a+b@c.d", "x+y/z"},  // "+" stays "+"
      {"orvane://app/#/reset-password?token=t&email=a@b.c&email=other@b.c", "a@b.c", "t"},
      {"orvane://app/#/reset-password?email=%20a@b.c%20&token=t", "a@b.c", "t"},
      // As an e-mail client leaves a copied link: blanks and CR/LF around it.
      {"orvane://app/#/reset-password?email=a@b.c&token=t\r", "a@b.c", "t"},
      {"  orvane://app/#/reset-password?email=a@b.c&token=t\r\n", "a@b.c", "t"},
      {"\n\torvane://app/?email=a@b.c&token=t#/reset-password \r\n", "a@b.c", "t"},
      {"orvane://app/#/reset-password?email=a@b.c&token=", nullptr, nullptr},
      {"orvane://app/#/reset-password?email=a@b.c", nullptr, nullptr},
      {"orvane://app/#/login?email=a@b.c&token=t", nullptr, nullptr},
      {"orvane://app/#/reset-passwordx?email=a@b.c&token=t", nullptr, nullptr},
      {"orvane://evil/#/reset-password?email=a@b.c&token=t", nullptr, nullptr},
      {"orvane://user@app/#/reset-password?email=a@b.c&token=t", nullptr, nullptr},
      {"orvane://app:8080/#/reset-password?email=a@b.c&token=t", nullptr, nullptr},
      {"https://app/#/reset-password?email=a@b.c&token=t", nullptr, nullptr},
      {"file:///etc/passwd#/reset-password?email=a@b.c&token=t", nullptr, nullptr},
      {"javascript:alert(1)", nullptr, nullptr},
      {"--reset-password", nullptr, nullptr},
      {"", nullptr, nullptr},
      {"orvane://app/#/reset-password?email=a@b.c&token=t\nmore", nullptr, nullptr},
      {"orvane://app/#/reset-password?email=a@b.c&token=t%0Amore", nullptr, nullptr},
      {"orvane://app/#/reset-password?email=a@b.c&token=" + std::string(9000, 'x'), nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const auto link = parseResetLink(c.text);
    if (!c.email) {
      EXPECT_FALSE(link) << c.text.substr(0, 100);
      continue;
    }
    ASSERT_TRUE(link) << c.text;
    EXPECT_EQ(link->email, c.email) << c.text;
    EXPECT_EQ(link->token, c.token) << c.text;
  }
}

TEST(ResetLink, SaysWhyATextIsNotAResetLinkWithoutQuotingIt) {
  const std::pair<std::string, std::string> cases[] = {
      {" \r\n", "it is empty"},
      {"orvane://app/#/reset-password?email=a@b.c&token=" + std::string(9000, 'x'), "it is longer than a link can be"},
      {"orvane://app/#/reset-password?email=a@b.c&token=t\r\nmore", "it holds a line break or another control character"},
      {"https://app/#/reset-password?email=a@b.c&token=secret", "it is not an address of the app (orvane://app/)"},
      {"orvane://app/#/login?email=a@b.c&token=secret", "it does not lead to the password reset (#/reset-password)"},
      {"orvane://app/#/reset-password?token=secret", "it names no e-mail address"},
      {"orvane://app/#/reset-password?email=a@b.c&token=%20", "it holds no token"},
      {"orvane://app/#/reset-password?email=a@b.c&token=t%0Amore", "its e-mail address or token holds a control character"},
  };
  for (const auto& [text, why] : cases) {
    const auto link = parseResetLink(text);
    ASSERT_FALSE(link) << text.substr(0, 100);
    EXPECT_EQ(link.error(), why) << text.substr(0, 100);
  }
}

TEST(ResetLink, PageAddressCarriesOnlyTheEmailAndTokenAndReadsBack) {
  const ResetLink link{"a+b@c.d", "to&ken=#?/x"};
  const std::string address = resetPageAddress(link);
  EXPECT_EQ(address, "orvane://app/index.html#/reset-password?email=a%2Bb%40c.d&token=to%26ken%3D%23%3F%2Fx");
  const auto back = parseResetLink(address);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->email, link.email);
  EXPECT_EQ(back->token, link.token);
}

}  // namespace
}  // namespace orvane
