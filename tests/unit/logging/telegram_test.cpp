// Telegram notices against a loopback stand-in for the Bot API.
#include <gtest/gtest.h>

#include <string>

#include "modules/appsetting/appsetting.hpp"
#include "modules/utils/telegram.hpp"
#include "support/configured_test.hpp"
#include "support/loopback_http.hpp"

namespace zelvora::utils {
namespace {

// Sends Telegram notices to a loopback server and compares the exact request targets. SetUp opens
// the database with the API address pointing at that server; each test then stores token and chat
// id as settings before sending. Other tests check the notice texts alone, and a derived fixture
// covers settings that are missing or empty.
class TelegramNotice : public zelvora::testing::ConfiguredTest {
 protected:
  void SetUp() override {
    // The base address ends in a slash, yet the targets below begin with a single one, so joining
    // must not double it.
    ASSERT_NO_FATAL_FAILURE(OpenDatabase({{"telegramlog.api_url", server_.Url("/")}}));
  }
  void Configure(const std::string& token, const std::string& chat) {
    appsetting::Set("telegramlog.bot_token", token);
    appsetting::Set("telegramlog.user_id", chat);
  }
  testsupport::LoopbackHttpServer server_;
};

TEST_F(TelegramNotice, MarkdownAndHtmlReachTheBotApiEscaped) {
  Configure("123:ABC-def", "987654");
  // The green circle is four UTF-8 bytes and becomes four escapes; the two line feeds become
  // %0A%0A.
  ASSERT_TRUE(SendTelegramLog("🟢 *Zelvora Started*\n\nVersion: 2.7.2 & more").ok());
  ASSERT_TRUE(SendTelegramLogHTML("<b>X ERROR:</b>\nPhone: +62 812").ok());
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target,
            "/bot123:ABC-def/sendMessage?chat_id=987654&parse_mode=markdown&text="
            "%F0%9F%9F%A2+%2AZelvora+Started%2A%0A%0AVersion%3A+2.7.2+%26+more");
  // Differs from the first call in parse_mode; the tags travel escaped like any other text.
  EXPECT_EQ(requests[1].target,
            "/bot123:ABC-def/sendMessage?chat_id=987654&parse_mode=html&text="
            "%3Cb%3EX+ERROR%3A%3C%2Fb%3E%0APhone%3A+%2B62+812");
}

// A successful status means the request got an answer, not that the message was accepted: the 400
// is not passed on. The single recorded request shows there is no second try.
TEST_F(TelegramNotice, ARefusedMessageIsNoError) {
  Configure("1:t", "2");
  server_.SetReply(400, R"({"ok":false,"description":"Bad Request: can't parse entities"})",
                   "application/json");
  EXPECT_TRUE(SendTelegramLog("*unclosed").ok());
  EXPECT_EQ(server_.Requests().size(), 1u);
}

// Token and chat id are escaped for their own places. The token's slashes become %2F and its ?
// becomes %3F, so it stays one path segment. The & in the chat id becomes %26, leaving
// parse_mode=markdown as the only such parameter.
TEST_F(TelegramNotice, OddSettingsCannotReshapeTheRequest) {
  Configure("1:t/../../evil?x=", "2&parse_mode=none");
  ASSERT_TRUE(SendTelegramLog("hi").ok());
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target,
            "/bot1:t%2F..%2F..%2Fevil%3Fx%3D/"
            "sendMessage?chat_id=2%26parse_mode%3Dnone&parse_mode=markdown&text=hi");
}

TEST(TelegramTexts, StartAndDeliveryErrorNotices) {
  EXPECT_EQ(StartNoticeText("Zelvora", "https://wa.example.com", true),
            "🟢 *Zelvora Started*\n\nVersion: 2.7.2\nBuild: 20702\nAddress: "
            "https://wa.example.com\nValidate number: yes");
  // An empty address keeps its label, so the number of lines does not change.
  EXPECT_EQ(StartNoticeText("Z", "", false),
            "🟢 *Z Started*\n\nVersion: 2.7.2\nBuild: 20702\nAddress: \nValidate number: no");
  // This notice is HTML, so the error message and content are escaped: 1 < 2 & done becomes 1 &lt;
  // 2 &amp; done, and only the heading keeps real tags.
  EXPECT_EQ(DeliveryErrorNoticeText({.app_name = "Zelvora",
                                     .error_type = "delivery",
                                     .error_message = "1 < 2 & done",
                                     .phone = "6281234",
                                     .content = "<b>hi</b>",
                                     .id = "sid-1"}),
            "🔴 <b>Zelvora ERROR:</b>\n\nError Type: delivery\nError Message: 1 &lt; 2 &amp; done\n\n"
            "Phone: 6281234\nContent: &lt;b&gt;hi&lt;/b&gt;\nID: sid-1");
}

struct UnconfiguredCase {
  const char* name;
  const char* token;  // nullptr: no setting row at all
  const char* chat;
};

// Inherits the server and SetUp, so an unwanted request would be recorded and noticed.
class TelegramUnconfigured : public TelegramNotice, public ::testing::WithParamInterface<UnconfiguredCase> {};

TEST_P(TelegramUnconfigured, SendsNothingAndSaysSo) {
  // A null entry skips Set and leaves the setting as a fresh database has it.
  if (GetParam().token) appsetting::Set("telegramlog.bot_token", GetParam().token);
  if (GetParam().chat) appsetting::Set("telegramlog.user_id", GetParam().chat);
  ::testing::internal::CaptureStderr();
  const auto status = SendTelegramLog("Started");
  // Ends the capture before any ASSERT can leave the test, since a capture left open would break
  // the next one.
  const std::string console = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().text, "telegram log not configured");
  EXPECT_NE(console.find("Telegram log not configured"), std::string::npos) << console;
  EXPECT_TRUE(server_.Requests().empty());
}

// Either value being empty is enough to stop the sending.
INSTANTIATE_TEST_SUITE_P(Table, TelegramUnconfigured,
                         ::testing::Values(UnconfiguredCase{"EmptyChat", "1:t", ""},
                                           UnconfiguredCase{"EmptyToken", "", "2"},
                                           UnconfiguredCase{"InstalledDefaults", nullptr, nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelvora::utils
