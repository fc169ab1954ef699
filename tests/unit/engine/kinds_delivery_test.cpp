// tests/unit/engine/kinds_delivery_test.cpp: the delivery loop with the newer kinds: what a version-1
// bridge cannot send is refused for good (the rest goes on), and the contact cards the engine writes.
#include <gtest/gtest.h>

#include "engine_fixture.hpp"
#include "modules/wamd/bridge_client.hpp"
#include "modules/wamd/send_common.hpp"
#include "support/wa_emulator.hpp"

namespace zelvora::wamd::testing {
namespace {

using nlohmann::json;

class DeliveringKinds : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    LinkAccount();
  }
  bool AllSettled(const std::vector<std::uint64_t>& ids) {
    for (auto id : ids) {
      if (Delivery(id).TextOf("delivery_status") == "pending") return false;
    }
    return true;
  }
  // The emulator started without the highest version in its environment: it speaks version 1, as a
  // version-1 bridge does.
  void UseVersionOneBridge() {
    LoadConfig({{"whatsapp.bridge_command",
                 "env -u ZELVORA_BRIDGE_PROTOCOL_MAX " + testing_support::EmulatorPath() +
                     " --control 127.0.0.1:0 --control-file " + port_file_ + " --qr-interval-ms 20 --scenario " +
                     dir_.File("scenario.json") + " --phone " + kAccountPhone}});
  }
};

TEST_F(DeliveringKinds, AVersionOneBridgeRefusesWhatNeedsVersionTwoAndSendsTheRest) {
  UseVersionOneBridge();
  const std::string to = "6281111111111@s.whatsapp.net";
  const auto poll = InsertDelivery(
      {{"jid", orm::Text(to)},
       {"message_type", orm::Text("poll")},
       {"content", orm::Text("Lunch?")},
       {"details", orm::Text(R"({"name":"Lunch?","options":["Rice","Noodles"],"selectable_count":1})")}});
  const auto reply = InsertDelivery(
      {{"jid", orm::Text(to)},
       {"content", orm::Text("answer")},
       {"details",
        orm::Text(R"({"context":{"message_id":"X1","target":{"id":"X1","chat":")" + to + R"(","from_me":false}}})")}});
  const auto text = InsertDelivery({{"jid", orm::Text(to)}, {"content", orm::Text("plain")}});
  RunPassUntil([&] { return AllSettled({poll, reply, text}); });

  EXPECT_EQ(Delivery(text).TextOf("delivery_status"), "sent");
  for (const auto& [id, kind] : {std::pair{poll, "poll"}, std::pair{reply, "reply"}}) {
    SCOPED_TRACE(kind);
    const auto row = Delivery(id);
    EXPECT_EQ(row.TextOf("delivery_status"), "error");
    EXPECT_EQ(row.IntOf("attempt"), 0);  // never tried: retrying would not change the bridge
    EXPECT_EQ(ErrorContents(id), std::vector<std::string>{"delivery: " + NeedsProtocolText(kind)});
  }
  const auto journal = Journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0]["text"], "plain");
}

TEST(ContactCards, AreWrittenAsVcardsWithTheirFieldsEscaped) {
  const json card = json::parse(R"({"name":{"formatted_name":"Ani; the boss","first_name":"Ani","last_name":"S, Jr"},
    "phones":[{"phone":"+62 812-0000","type":"CELL;X=1","wa_id":"6281200000000"},{"phone":"021 555","type":""}],
    "emails":[{"email":"ani@example.com","type":"WORK"}],"org":{"company":"PT X\nY","title":""},
    "urls":[{"url":"https://example.com/a,b","type":"HOME"}]})");
  EXPECT_EQ(detail::WriteVcard(card),
            "BEGIN:VCARD\nVERSION:3.0\n"
            "N:S\\, Jr;Ani;;;\n"
            "FN:Ani\\; the boss\n"
            "ORG:PT X\\nY\n"
            "TEL;type=CELLX1;waid=6281200000000:+62 812-0000\n"
            "TEL:021 555\n"
            "EMAIL;type=WORK:ani@example.com\n"
            "URL;type=HOME:https://example.com/a\\,b\n"
            "END:VCARD");
}

}  // namespace
}  // namespace zelvora::wamd::testing
