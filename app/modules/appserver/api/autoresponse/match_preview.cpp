// app/modules/appserver/api/autoresponse/match_preview.cpp: the rules' test box (TestResponseController).
// The match is the auto-responder's (wamd::FirstMatch over the rules the cache would hold); the near misses
// explain to the operator why a rule whose trigger looks like the text stays silent.
#include <algorithm>
#include <cctype>

#include "helper/shortcode.hpp"
#include "helper/textshape.hpp"
#include "helper/trim.hpp"
#include "model/model.hpp"
#include "modules/appserver/api/autoresponse/autoresponse.hpp"
#include "modules/orm/orm.hpp"
#include "modules/utils/reply.hpp"
#include "modules/wamd/autorespond.hpp"

namespace zelvora::appserver::api::autoresponse {
namespace {

using nlohmann::json;

// The answer preview is rendered for a message from this sample chat.
constexpr std::string_view kSampleChat = "6281234567890@s.whatsapp.net";
// Texts longer than this are no chat message anyone would test.
constexpr std::size_t kMaxTestText = 4096;

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Why a stored rule whose trigger resembles `text` does not answer it; empty when it is no near miss.
std::string MissReason(const orm::Row& rule, const std::string& text) {
  const auto trigger = rule.TextOf("trigger_text");
  const bool same = trigger == text;
  const bool looks_same =
      same || Lower(trigger) == Lower(text) || helper::TrimSpace(trigger) == helper::TrimSpace(text) ||
      Lower(std::string(helper::TrimSpace(trigger))) == Lower(std::string(helper::TrimSpace(text)));
  if (!looks_same) return "";
  if (rule.IntOf("enabled") != 1) return "disabled";
  if (rule.TextOf("message_status") != "active") return "draft";
  if (rule.IntOf("is_regex") == 1) return "regex";
  if (same) return "";  // it matches: an earlier rule took the text first, or it is the match itself
  if (Lower(trigger) == Lower(text)) return "case";
  return "blanks";
}

}  // namespace

void TestResponseController(Request& request, Response& response) {
  auto body = request.Json();
  if (!body || !body->is_object() || !body->contains("text") || !(*body)["text"].is_string()) {
    utils::SendJSON(response, utils::Envelope{.code = 400, .message = "Give the message text as \"text\""});
    return;
  }
  const auto text = (*body)["text"].get<std::string>();
  if (text.size() > kMaxTestText) {
    utils::SendJSON(response, utils::Envelope{.code = 400, .message = "Text too long"});
    return;
  }
  auto rows = orm::FindWhere(model::kAutoResponse, {});
  if (!rows) {
    utils::SendJSON(response, utils::Envelope{.code = 500, .message = "Database error"});
    return;
  }
  const auto rules = wamd::LoadClassicTriggers();
  const auto* match = wamd::FirstMatch(rules, text);
  json data = {{"text", text}, {"matched", match != nullptr}, {"rule", nullptr}};
  json misses = json::array();
  for (const auto& row : *rows) {
    const auto id = static_cast<std::uint64_t>(row.IntOf("id"));
    if (match && id == match->id) {
      json rule = {{"id", id},
                   {"title", row.TextOf("title")},
                   {"trigger_text", row.TextOf("trigger_text")},
                   {"response_action", row.TextOf("action")},
                   {"recipient", row.TextOf("recipient")},
                   {"has_endpoint", helper::IsValidUrl(row.TextOf("webhook_url"))}};
      auto answer = helper::RenderShortCode(row.TextOf("response_template"),
                                            wamd::AnswerShortCodes(std::string(kSampleChat)));
      rule["answer"] = answer ? json(*answer) : json(nullptr);
      rule["answer_error"] = answer ? json(nullptr) : json(answer.error().text);
      data["rule"] = std::move(rule);
      continue;
    }
    if (auto reason = MissReason(row, text); !reason.empty())
      misses.push_back({{"id", id},
                        {"title", row.TextOf("title")},
                        {"trigger_text", row.TextOf("trigger_text")},
                        {"reason", reason}});
  }
  data["near_misses"] = std::move(misses);
  utils::SendJSON(response, utils::Envelope{.code = 200, .message = "Success", .data = std::move(data)});
}

}  // namespace zelvora::appserver::api::autoresponse
