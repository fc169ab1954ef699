// app/modules/wamd/autorespond.hpp: the auto-responder. For a processed inbound message it finds the first
// rule whose trigger equals the text (the classic rules, or the beta rules with app.with_autoreply_beta),
// renders the answer with short codes (local values, a rule endpoint's remote variables, Dialogflow's
// intent) and queues it as pending deliveries; the delivery loop sends them. It never sends directly.
// The trigger caches are replaced whole on reload; readers take the whole old list or the whole new one.
// Thread: any (each inbound message runs on a task of the auto-reply executor).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "helper/result.hpp"
#include "helper/shortcode.hpp"
#include "modules/wamd/dialogflow.hpp"

namespace zelvora::wamd {

// What the auto-responder gets of an inbound message.
struct InboxEntry {
  std::string id;  // WhatsApp message id
  bool from_me = false;
  bool is_group = false;
  std::string jid;   // chat address (the group for group messages)
  std::string name;  // sender's push name
  std::string message_type;
  std::string content;
  std::chrono::system_clock::time_point timestamp;
};

// One cached rule of the trigger caches.
struct AutoresponseTrigger {
  std::uint64_t id = 0;
  std::string trigger_text;
  bool is_regex = false;
};
using TriggerList = std::vector<AutoresponseTrigger>;

// The classic match, the one rule the dashboard explains: the trigger equals the whole message text exactly
// (case, blanks and punctuation count); a rule marked as a regular expression never matches by text.
bool TriggerMatches(const AutoresponseTrigger& rule, std::string_view text);
// The first rule of `rules` that matches `text`, or nullptr.
const AutoresponseTrigger* FirstMatch(const TriggerList& rules, std::string_view text);
// The classic rules as the cache holds them (enabled, active, database order), read fresh from the table.
TriggerList LoadClassicTriggers();
// The short codes an answer to a message from `jid` gets (before a rule endpoint's remote variables).
helper::ShortCodeVariables AnswerShortCodes(const std::string& jid);

// The beta index: active AutoReply rows ordered by id (empty without app.with_autoreply_beta).
std::shared_ptr<const TriggerList> AutoreplyIndex();
void ReloadAutoreplyIndex();

void HandleAutorespond(const InboxEntry& entry);
void DoResponse(std::uint64_t rule_id, const DialogflowResult& intent, const InboxEntry& entry);

// Configuration key: internal addresses and networks a rule's endpoint may still reach (comma-separated,
// "10.1.2.3, 192.168.0.0/16"); every other internal address is refused.
inline constexpr std::string_view kRemoteVarsAllowKey = "app.remote_vars_allow";

struct RemoteVars {
  helper::ShortCodeVariables variables;
  bool success = false;
  std::string response_text;
  bool no_reply = false;
};
helper::Result<RemoteVars> GetRemoteVars(const DialogflowResult& intent, const std::string& url,
                                         const std::string& headers_json, const InboxEntry& entry);

void HandleAutoreplyBeta(const InboxEntry& entry);

// Runs the rule engine for `entry` on the auto-reply executor (returns at once).
void StartAutoreply(InboxEntry entry);

}  // namespace zelvora::wamd

namespace zelvora::utils {

// The classic trigger cache: enabled, active AutoResponse rules in database order.
std::shared_ptr<const wamd::TriggerList> AutoresponseMessages();
// Refills it (engine start, every rule change); logs "Reload autoresponse rules". Also reloads the beta
// index.
void ReloadAutoresponseTriggers();

// The setting a rule change renews (the rules API, whichever process serves it): a sender in another
// process sees its rules changed at its next routine jobs.
inline constexpr std::string_view kRulesStampKey = "app2.rules_stamp";
// Refills the cache when kRulesStampKey differs from what the last fill saw (the settings copy is read:
// reload it first). Thread: engine.
void ReloadAutoresponseTriggersIfChanged();

}  // namespace zelvora::utils
