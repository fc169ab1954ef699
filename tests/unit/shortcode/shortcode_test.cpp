// Short-code rendering and the JSON variables map: single braces, no HTML escaping, bounded nesting.
#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <string>

#include "helper/shortcode.hpp"
#include "helper/timeutil.hpp"

namespace zelvora::helper {
namespace {

// Checks the two functions behind message templates: RenderShortCode, which fills a template from
// a flat map of texts, and JsonStringToMapString, which turns a JSON object into such a map.
// Tables pin the exact text for ordinary input, and single tests cover the current time, templates
// that can't be parsed and very deep nesting. Failures are expected as error results with the
// codes "shortcode" and "json", not as crashes. The {now} test changes the configured time zone,
// which other code can see, and puts it back.
struct RenderCase {
  const char* name;
  std::string tmpl;
  ShortCodeVariables variables;
  std::string expected;
};

class Render : public ::testing::TestWithParam<RenderCase> {};

TEST_P(Render, GivesTheExpectedText) {
  const auto rendered = RenderShortCode(GetParam().tmpl, GetParam().variables);
  ASSERT_TRUE(rendered.ok()) << rendered.error().text;
  EXPECT_EQ(*rendered, GetParam().expected);
}

// A missing variable renders as empty text and is no error, so "{user-name}/{a.b}" with one value
// gives "x/". A supplied variable called now wins over the built-in time. A closing brace without
// an opening one is ordinary text, which keeps a smiley such as ":-}" intact.
INSTANTIATE_TEST_SUITE_P(
    Table, Render,
    ::testing::Values(
        RenderCase{"Variable", "Hello {name}", {{"name", "Ana"}}, "Hello Ana"},
        RenderCase{"MissingVariableIsEmpty", "Hello {name}", {}, "Hello "},
        RenderCase{"AmpersandNotEscaped", "{name}", {{"name", "Tom & Jerry"}}, "Tom & Jerry"},
        RenderCase{"MarkupNotEscaped", "{v}", {{"v", "<b>\"hi\" 'x'</b>"}}, "<b>\"hi\" 'x'</b>"},
        RenderCase{"NowOverriddenByVariable", "at {now}", {{"now", "later"}}, "at later"},
        RenderCase{"SpacesInsideBraces", "{ name }", {{"name", "Ana"}}, "Ana"},
        RenderCase{
            "SectionShownWhenSet", "{#vip}VIP {name}{/vip}", {{"vip", "1"}, {"name", "Ana"}}, "VIP Ana"},
        RenderCase{"SectionHiddenWhenMissing", "{#vip}VIP{/vip}x", {}, "x"},
        RenderCase{"PlainTextUntouched", "no codes: 50% off!", {}, "no codes: 50% off!"},
        RenderCase{"ClosingBraceAlone", "a}b", {}, "a}b"},
        RenderCase{"SmileyAfterCode", "Hi {name} :-}", {{"name", "Ana"}}, "Hi Ana :-}"},
        RenderCase{"CommentDropped", "a{! note }b", {}, "ab"},
        RenderCase{"DottedAndDashedNames", "{user-name}/{a.b}", {{"user-name", "x"}}, "x/"},
        RenderCase{"InvertedSection", "{^vip}regular{/vip}", {}, "regular"},
        RenderCase{"MultilineKept", "Hi {name},\n\nBye", {{"name", "Ana"}}, "Hi Ana,\n\nBye"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RenderShortCode, DoubleBracesDoNotRenderTheName) {
  const auto rendered = RenderShortCode("{{name}}", {{"name", "Ana"}});
  // Accepts an error or any text but the bare value, so it settles only that double braces are no
  // second way to write a variable.
  if (rendered.ok()) {
    EXPECT_NE(*rendered, "Ana");
  }
}

TEST(RenderShortCode, NowIsTheTimeInTheConfiguredZone) {
  // Asia/Jakarta keeps UTC+7 all year, so the expected text can be written from the UTC clock.
  const std::string saved = TimezoneString();
  SetTimezoneString("Asia/Jakarta");
  const auto format = [](std::time_t t) {
    // Shifts the instant by 25200 seconds before reading it as UTC, so the date rolls over as
    // well: 17:30 UTC becomes 00:30 on the next day.
    t += 7 * 3600;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%d/%m/%Y %H:%M", &tm);
    return std::string(text);
  };
  // The minute can change during the call, so the time is taken on both sides and the result may
  // match either.
  const std::string before = format(std::time(nullptr));
  const auto rendered = RenderShortCode("{now}", {});
  const std::string after = format(std::time(nullptr));
  // Restored before the assertions, because a failing ASSERT leaves the function at once and later
  // tests would run in the wrong zone.
  SetTimezoneString(saved);
  ASSERT_TRUE(rendered.ok());
  EXPECT_TRUE(std::regex_match(*rendered, std::regex(R"(\d\d/\d\d/\d{4} \d\d:\d\d)"))) << *rendered;
  EXPECT_TRUE(*rendered == before || *rendered == after) << *rendered << " vs " << before;
}

TEST(RenderShortCode, UnparsableTemplatesAreErrors) {
  // An opening brace starts a code wherever it stands, so a price note or pasted JSON is refused
  // and not sent through as text. A tag that would change the delimiters is refused too.
  for (const std::string tmpl : {"Hello {#x} there", "Price {50% off", "{#a}x{/b}", "Data: {\"a\":1}", "{}",
                                 "{=<% %>=}<%name%>", "{name extra}", "{a,b}"}) {
    const auto rendered = RenderShortCode(tmpl, {});
    ASSERT_FALSE(rendered.ok()) << "template: " << tmpl << " gave " << *rendered;
    EXPECT_EQ(rendered.error().code, "shortcode");
    EXPECT_FALSE(rendered.error().text.empty());
  }
}

TEST(RenderShortCode, HostileNestingIsRefusedNotCrashed) {
  std::string deep;
  // The tags are balanced, so the refusal has to come from the depth and not from a syntax error.
  // Unbounded recursion over 100000 levels could exhaust the call stack.
  for (int i = 0; i < 100000; ++i) deep += "{#a}";
  for (int i = 0; i < 100000; ++i) deep += "{/a}";
  const auto rendered = RenderShortCode(deep, {{"a", "1"}});
  EXPECT_FALSE(rendered.ok());

  std::string allowed;
  // Exactly the permitted depth must still work. Since a is set, each section shows and the x
  // inside comes out once.
  for (int i = 0; i < kMaxShortCodeNesting; ++i) allowed += "{#a}";
  allowed += "x";
  for (int i = 0; i < kMaxShortCodeNesting; ++i) allowed += "{/a}";
  const auto fine = RenderShortCode(allowed, {{"a", "1"}});
  ASSERT_TRUE(fine.ok()) << fine.error().text;
  EXPECT_EQ(*fine, "x");
}

struct JsonCase {
  const char* name;
  std::string json;
  std::string key;
  std::string expected;
};

class JsonToMap : public ::testing::TestWithParam<JsonCase> {};

TEST_P(JsonToMap, GivesTheDefaultTextForm) {
  const auto map = JsonStringToMapString(GetParam().json);
  ASSERT_TRUE(map.ok()) << map.error().text;
  // Stops here if the key is absent, so at() below is not asked for a missing entry.
  ASSERT_TRUE(map->contains(GetParam().key));
  EXPECT_EQ(map->at(GetParam().key), GetParam().expected);
}

// Nested values take the form Go's %v prints: blanks between list items, no quotes, map[...] with
// sorted keys, and <nil> for null. This differs from the template's own output, where lists are
// joined by commas. The long phone number doesn't fit in 32 bits and must come out digit by digit,
// without an exponent.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonToMap,
    ::testing::Values(JsonCase{"Integer", R"({"total":3})", "total", "3"},
                      JsonCase{"LongInteger", R"({"phone":6281234567890})", "phone", "6281234567890"},
                      JsonCase{"Fraction", R"({"x":1.5})", "x", "1.5"},
                      JsonCase{"Negative", R"({"x":-2})", "x", "-2"},
                      JsonCase{"True", R"({"ok":true})", "ok", "true"},
                      JsonCase{"String", R"({"name":"Ana & Co"})", "name", "Ana & Co"},
                      JsonCase{"Null", R"({"n":null})", "n", "<nil>"},
                      JsonCase{"Array", R"({"a":[1,"b",false]})", "a", "[1 b false]"},
                      JsonCase{"ObjectSortedKeys", R"({"o":{"b":2,"a":"x"}})", "o", "map[a:x b:2]"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonStringToMapString, AllMembersBecomeEntries) {
  const auto map = JsonStringToMapString(R"({"a":"1","b":2,"c":{}})");
  ASSERT_TRUE(map.ok());
  EXPECT_EQ(*map, (ShortCodeVariables{{"a", "1"}, {"b", "2"}, {"c", "map[]"}}));
}

TEST(JsonStringToMapString, NonObjectsGiveAnErrorAndNoEntries) {
  // Valid JSON is not enough: a list, a number, a text and null are refused like broken input,
  // because they have no members to become variables.
  for (const std::string text : {"[1,2]", "3", "\"x\"", "not json", "", "{\"a\":", "null"}) {
    const auto map = JsonStringToMapString(text);
    EXPECT_FALSE(map.ok()) << "text: " << text;
    // EXPECT_FALSE lets the loop go on after a failure, so the error is read only when there is
    // one.
    if (!map.ok()) {
      EXPECT_EQ(map.error().code, "json");
    }
  }
  // The brackets are balanced and the document is well formed, so its 100000 levels are the reason
  // for the refusal.
  std::string deep = "{\"a\":";
  for (int i = 0; i < 100000; ++i) deep += "[";
  for (int i = 0; i < 100000; ++i) deep += "]";
  deep += "}";
  EXPECT_FALSE(JsonStringToMapString(deep).ok());
}

}  // namespace
}  // namespace zelvora::helper
