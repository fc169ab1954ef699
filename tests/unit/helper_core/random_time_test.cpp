// Identifiers, random texts, the zone list and the configured clock.
#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <set>

#include "helper/random.hpp"
#include "helper/timeutil.hpp"

namespace zelvora::helper {
namespace {

// Checks the random identifiers and texts, the fixed zone list and the clock that follows a
// configurable zone. The Identifiers and Timezones tests need no set-up. The Clock tests share one
// process-wide zone name: each sets it with SetTimezoneString, reads the time through
// WaktuSekarang, and the fixture's TearDown resets it so that no zone leaks into a later test.
TEST(Identifiers, UUIDv4HasVersionAndVariantAndNeverRepeats) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const auto id = UUIDv4();
    ASSERT_TRUE(std::regex_match(id, form)) << id;
    EXPECT_TRUE(seen.insert(id).second) << "repeated " << id;
  }
}

TEST(Identifiers, RandomTextsAreHexOfTheAskedLengthAndPrefix) {
  const std::regex hex32("[0-9a-f]{32}");
  EXPECT_TRUE(std::regex_match(RandomString(), hex32));
  EXPECT_NE(RandomString(), RandomString());
  EXPECT_TRUE(std::regex_match(RandomStringWithPrefix(""), hex32));
  // The prefix comes on top of the 32 random digits, so the rest of the text after its five
  // characters must still be a full hex text.
  const auto prefixed = RandomStringWithPrefix("sess_");
  EXPECT_EQ(prefixed.rfind("sess_", 0), 0u);
  EXPECT_TRUE(std::regex_match(prefixed.substr(5), hex32));

  // Lengths up to 32 are honoured and larger ones are capped: 33 and 40 both give 32 characters,
  // and 0 gives an empty text.
  const std::pair<std::size_t, std::size_t> lengths[] = {{0, 0},   {8, 8},   {16, 16},
                                                         {32, 32}, {33, 32}, {40, 32}};
  for (const auto& [asked, expected] : lengths) {
    const auto text = RandomStringWithLength(asked);
    EXPECT_EQ(text.size(), expected) << asked;
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos) << text;
  }
}

TEST(Timezones, ListHoldsTheCountryTableOf2022a) {
  const auto& zones = GetTimezones();
  EXPECT_EQ(zones.size(), 425u);
  EXPECT_EQ(zones.back(), "UTC");
  EXPECT_EQ(std::set<std::string>(zones.begin(), zones.end()).size(), zones.size()) << "no duplicates";
  for (const char* member : {"Asia/Jakarta", "Pacific/Kanton", "Europe/Kiev", "Europe/Uzhgorod",
                             "America/Nipigon", "Europe/Zagreb", "Europe/Amsterdam", "UTC"}) {
    EXPECT_TRUE(IsListedTimezone(member)) << member;
  }
  // These fail for different reasons: older aliases, zone names newer than 2022a, wrong letter
  // case, and names that are no zone at all. Updating the table to later zone data would move some
  // of them to the other list.
  for (const char* outsider : {"Asia/Calcutta", "Europe/Kyiv", "America/Ciudad_Juarez", "Pacific/Enderbury",
                               "", "asia/jakarta", "Mars/Olympus"}) {
    EXPECT_FALSE(IsListedTimezone(outsider)) << outsider;
  }
}

// Restores the process-wide zone name after each test.
class Clock : public ::testing::Test {
 protected:
  void TearDown() override { SetTimezoneString(""); }
};

TEST_F(Clock, NowIsInTheConfiguredZone) {
  struct Case {
    std::string configured;
    std::string zone;
  };
  const Case cases[] = {{"", "Asia/Jakarta"},
                        {"Asia/Jakarta", "Asia/Jakarta"},
                        {"Europe/Berlin", "Europe/Berlin"},
                        {"UTC", "UTC"}};
  for (const auto& c : cases) {
    SetTimezoneString(c.configured);
    EXPECT_EQ(WaktuSekarang().get_time_zone()->name(), c.zone) << "configured: " << c.configured;
  }
  SetTimezoneString("Asia/Jakarta");
  const auto now = WaktuSekarang();
  EXPECT_EQ(now.get_info().offset, std::chrono::hours(7)) << "Jakarta keeps UTC+7 all year";
}

TEST_F(Clock, UnknownZoneFallsBackToTheLocalZone) {
  // Mirrors the fallback being tested: the host's own zone, or UTC when the library cannot
  // determine one and throws.
  std::string local = "UTC";
  try {
    local = date::current_zone()->name();
  } catch (const std::exception&) {
  }
  for (const char* unknown : {"Mars/Olympus", "../../etc/passwd", "not a zone"}) {
    SetTimezoneString(unknown);
    EXPECT_EQ(WaktuSekarang().get_time_zone()->name(), local) << unknown;
  }
}

TEST_F(Clock, UnixTimestampIsWholeSecondsSinceTheEpoch) {
  // Reading the system clock on both sides brackets the stamp, so a second that ticks over during
  // the test does no harm.
  const auto before = static_cast<std::int64_t>(std::time(nullptr));
  const auto stamp = UnixTimestamp();
  const auto after = static_cast<std::int64_t>(std::time(nullptr));
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  EXPECT_EQ(std::to_string(std::stoll(UnixTimestampString())), UnixTimestampString()) << "plain decimal";
}

}  // namespace
}  // namespace zelvora::helper
