// tests/unit/http/pieces_test.cpp: the small pure pieces of the HTTP layer: body limit and stored templates.
#include <gtest/gtest.h>

#include <regex>

#include "helper/template.hpp"
#include "modules/appserver/appserver.hpp"

namespace zelvora::testing {
namespace {

TEST(BodyLimit, AttachmentSizeInKibWithSmallValuesRaised) {
  // The argument is in KiB: 5096 * 1024 = 5218304. Anything below 1024 KiB, zero and negative
  // values included, gives 16 MiB (16777216), while exactly 1024 is kept as 1 MiB.
  EXPECT_EQ(appserver::BodyLimitBytes(5096), 5218304u);
  EXPECT_EQ(appserver::BodyLimitBytes(1000), 16777216u);
  EXPECT_EQ(appserver::BodyLimitBytes(1024), 1048576u);
  EXPECT_EQ(appserver::BodyLimitBytes(0), 16777216u);
  EXPECT_EQ(appserver::BodyLimitBytes(-5), 16777216u);
}

TEST(StoredTemplates, DotPlaceholdersRenderEscapedAndNowIsFilled) {
  const auto page = helper::RenderTemplate("<t>{{.app_name}}</t><n>{{.now}}</n>", {{"app_name", "Zel <b>"}});
  ASSERT_TRUE(page.ok()) << page.error().text;
  // The time changes with each run, so a pattern checks its shape; the value's "<b>" must arrive
  // escaped.
  EXPECT_TRUE(std::regex_match(*page, std::regex(R"(<t>Zel &lt;b&gt;</t><n>\d\d/\d\d/\d{4} \d\d:\d\d</n>)")))
      << *page;
  // A "now" passed by the caller wins over the built-in time.
  const auto given_now = helper::RenderTemplate("{{.now}}", {{"now", "fixed"}});
  EXPECT_EQ(*given_now, "fixed");
  EXPECT_FALSE(helper::RenderTemplate("{{#open}}never closed", {}).ok());
}

}  // namespace
}  // namespace zelvora::testing
