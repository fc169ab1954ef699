// Auto-reply answers register their destinations as recipients (the conversation list reads them), with
// the answer as preview, for both rule engines; an answer without a destination registers nothing.
#include <gtest/gtest.h>

#include <map>

#include "engine_fixture.hpp"
#include "model/model.hpp"
#include "modules/wamd/autorespond.hpp"

namespace zelvora::wamd::testing {
namespace {

// The part before the @ is what {phone} renders to, hence 6281111111111 in the expected previews.
constexpr const char* kWriter = "6281111111111@s.whatsapp.net";

// Fields that are not named here keep their defaults, so the entry is an incoming text from one
// person.
InboxEntry FromWriter(const std::string& text) {
  return InboxEntry{.id = "IN1",
                    .jid = kWriter,
                    .name = "Ana",
                    .message_type = "text",
                    .content = text,
                    .timestamp = std::chrono::system_clock::now()};
}

// jid -> preview of every recipient row.
std::map<std::string, std::string> Recipients() {
  // The map is keyed by jid, so the comparisons do not depend on row order.
  std::map<std::string, std::string> out;
  auto rows = orm::FindWhere(model::kRecipient, {});
  // EXPECT is used because a fatal ASSERT can't be placed in a function that returns a value; the
  // check below then guards the access to the rows.
  EXPECT_TRUE(rows.ok());
  if (rows) {
    for (const auto& row : *rows) out[row.TextOf("jid")] = row.TextOf("preview");
  }
  return out;
}

struct ClassicCase {
  std::string name;
  std::string recipient;  // the rule's recipient list
  std::map<std::string, std::string> expected;
};

class ClassicAnswers : public EngineFixture, public ::testing::WithParamInterface<ClassicCase> {};

TEST_P(ClassicAnswers, RegisterEachDestinationWithTheAnswerAsPreview) {
  auto rule = orm::Insert(model::kAutoResponse, {{"trigger_text", orm::Text("info")},
                                                 {"response_template", orm::Text("Hi {phone}")},
                                                 {"recipient", orm::Text(GetParam().recipient)}});
  ASSERT_TRUE(rule.ok());
  // The rule is passed by id, so no trigger cache has to be reloaded after the insert.
  DoResponse(*rule, {}, FromWriter("info"));
  EXPECT_EQ(Recipients(), GetParam().expected);
}

// The word sender stands for the writer's jid, and blanks after a comma in the list are ignored.
// In the second case both previews show the writer's number, because {phone} means the person who
// wrote and not the destination.
INSTANTIATE_TEST_SUITE_P(
    Rules, ClassicAnswers,
    ::testing::Values(ClassicCase{"Sender", "sender", {{kWriter, "Hi 6281111111111"}}},
                      ClassicCase{"SenderAndAnother",
                                  "sender, 6282222222222@s.whatsapp.net",
                                  {{kWriter, "Hi 6281111111111"},
                                   {"6282222222222@s.whatsapp.net", "Hi 6281111111111"}}},
                      // The row is queued (the delivery loop refuses it); no nameless recipient appears.
                      ClassicCase{"NoDestination", "", {}}),
    [](const auto& info) { return info.param.name; });

TEST_F(EngineFixture, BetaAnswersRegisterTheChatWithTheAnswerAsPreview) {
  // The flag is switched on first, so the migration runs with the beta engine enabled and before
  // the first insert into its tables.
  LoadConfig({{"app.with_autoreply_beta", "true"}});
  ASSERT_TRUE(orm::MigrateSchema().ok());
  auto rule = orm::Insert(model::kAutoReply, {{"trigger_text", orm::Text("menu")}});
  ASSERT_TRUE(rule.ok());
  // A beta rule holds only its trigger; the answer text lives in this template row, and the action
  // row below ties the two ids together.
  auto answer = orm::Insert(model::kMessageTemplate, {{"message_type", orm::Text("text")},
                                                      {"content", orm::Text("Menu for {name}")},
                                                      {"template_status", orm::Text("publish")}});
  ASSERT_TRUE(answer.ok());
  ASSERT_TRUE(
      orm::Insert(model::kAutoReplyAction, {{"trigger_id", orm::Int(static_cast<std::int64_t>(*rule))},
                                            {"reply_id", orm::Int(static_cast<std::int64_t>(*answer))}})
          .ok());
  // Inserts do not reach the index by themselves, so without this reload the new rule would not be
  // found.
  ReloadAutoreplyIndex();
  HandleAutoreplyBeta(FromWriter("menu"));
  // There is no recipient list here: the answer goes to the chat the message came from. The extra
  // parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(Recipients(), (std::map<std::string, std::string>{{kWriter, "Menu for Ana"}}));
}

}  // namespace
}  // namespace zelvora::wamd::testing
