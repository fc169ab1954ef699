// app/modules/wamd/autorespond.cpp: trigger caches, the classic and beta rule engines, remote variables.
#include "modules/wamd/autorespond.hpp"
#include "helper/json_input.hpp"

#include <mutex>
#include <nlohmann/json.hpp>

#include "helper/executor.hpp"
#include "helper/httpclient.hpp"
#include "helper/phone.hpp"
#include "helper/random.hpp"
#include "helper/textshape.hpp"
#include "helper/timeutil.hpp"
#include "helper/trim.hpp"
#include "model/model.hpp"
#include "modules/appconfig/appconfig.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/logger/applog.hpp"
#include "modules/logger/console.hpp"
#include "modules/orm/orm.hpp"
#include "modules/utils/recipients.hpp"
#include "modules/wamd/wawebhook/webhook.hpp"

namespace zelvora::wamd {
namespace {

using nlohmann::json;

// Answers incoming chat messages from stored rules by queueing delivery rows; nothing is sent from
// here. StartAutoreply picks the beta or the classic engine and hands the message to a bounded
// executor. Both engines compare the message with a cached trigger list and act on the first rule
// that matches. The classic one loads that rule, may ask its endpoint for variables and queues one
// text per recipient, while the beta one goes from the rule's actions to message templates and
// queues texts or images. Until a reload has filled the caches, no rule matches.
constexpr std::size_t kClassicTagLength = 16;
constexpr std::size_t kBetaTagLength = 8;
// Written by the beta engine only; the classic insert names no priority.
constexpr std::int64_t kDefaultPriority = 50;
// Auto-replies wait on rule endpoints and Dialogflow; a few threads are plenty, a full queue drops the reply.
constexpr std::size_t kAutoreplyThreads = 4;
constexpr std::size_t kAutoreplyQueue = 1000;
constexpr auto kLocation = "modules/wamd/autorespond_handler:E1";

std::mutex cache_mutex;  // guards: classic_cache, beta_cache (the pointers, not the lists)
// Both caches start as empty lists, not null, so the engines can dereference them before the first
// reload. A published list is not changed again: a reload builds a new one and swaps the pointer.
std::shared_ptr<const TriggerList> classic_cache = std::make_shared<TriggerList>();
std::shared_ptr<const TriggerList> beta_cache = std::make_shared<TriggerList>();

// Reads the enabled, active rules of either engine's table. A failed query gives an empty list,
// which the reload functions publish just like that of a table without active rules.
TriggerList LoadTriggers(const model::Table& table) {
  TriggerList list;
  auto rows = orm::FindWhere(table, {{"enabled", orm::Int(1)}, {"message_status", orm::Text("active")}});
  if (!rows) {
    logger::Log("Reload autoresponse rules failed:", rows.error().text);
    return list;
  }
  for (const auto& row : *rows) {
    // Only what matching needs is cached. The rest of a classic rule is read when it fires, so a
    // new response text works at once, while a new trigger text needs a reload.
    list.push_back({static_cast<std::uint64_t>(row.IntOf("id")), row.TextOf("trigger_text"),
                    row.IntOf("is_regex") != 0});
  }
  return list;
}

std::string PhoneOf(const std::string& jid) {
  return helper::GetPhoneFromWID(jid);
}

// Runs on an auto-reply worker, which stays occupied while the endpoint answers, up to the 30
// second limit. With four workers, four slow endpoints are enough to make later messages wait in
// the queue. The answer is capped at 1 << 20 = 1048576 bytes.
helper::Result<std::string> getVarsPayload(const std::string& url, const std::string& body,
                                           const helper::ShortCodeVariables& headers) {
  helper::HttpHeaders list{{"Content-Type", "application/json"}};
  for (const auto& [name, value] : headers) list.emplace_back(wawebhook::CanonicalHeaderKey(name), value);
  // The rule's endpoint is a caller's URL (the rules API writes it): internal addresses only where the
  // operator lists them.
  auto reply = helper::HTTPPostWithHeaders(url, body, list,
                                           {.timeout = std::chrono::seconds(30),
                                            .connect_timeout = std::chrono::seconds(10),
                                            .max_body_bytes = 1 << 20,
                                            .reach = helper::Reach::kPublicOnly,
                                            .allowed_internal = appconfig::GetString(kRemoteVarsAllowKey)});
  if (!reply) return helper::MakeError("remote", "Error post data " + reply.error().text);
  // The HTTP status is not looked at here; GetRemoteVars judges the answer by its body.
  return std::move(reply->body);
}

helper::ShortCodeVariables getSortcode(const InboxEntry& entry) {
  return AnswerShortCodes(entry.jid);
}

// Stores one answer row; its destination is registered like every destination the intake accepts, so
// the conversation list shows whom the gateway answered.
std::uint64_t QueueAnswer(const orm::Values& values, const std::string& jid, const std::string& text) {
  auto stored = orm::Insert(model::kMessageDelivery, values);
  // Zero is the failure value both callers test for. Leaving here also means that no destination
  // is registered for an answer that was not stored.
  if (!stored) return 0;
  if (!jid.empty()) {
    utils::RecipientRecord recipient;
    utils::RegisterNewRecipient(jid, text, recipient);
  }
  return *stored;
}

// The beta engine's answer rows: due now, with the context payload.
void QueueBetaAnswer(const std::string& type, const std::string& text, const InboxEntry& entry,
                     std::int64_t embed_context, const std::string& attachment,
                     const std::string& attachment_name) {
  // The message's id goes into context_id only when the template asks for it with embed_context
  // above 0; otherwise the member is present but empty.
  const json payload = {{"context_id", embed_context > 0 ? entry.id : std::string()},
                        {"variables", nullptr},
                        {"hook", {{"webhook_url", ""}, {"header", nullptr}}}};
  // A jid containing "g.us" is taken as a group. The due time is the current second here, while
  // the classic engine stores 0 in send_after_unix.
  orm::Values values{{"sid", orm::Text(helper::UUIDv4())},
                     {"jid", orm::Text(entry.jid)},
                     {"is_group", orm::Flag(entry.jid.find("g.us") != std::string::npos)},
                     {"content", orm::Text(text)},
                     {"commit_tag", orm::Text(helper::RandomStringWithLength(kBetaTagLength))},
                     {"payload", orm::Text(payload.dump())},
                     {"send_after_unix", orm::Int(helper::UnixTimestamp())},
                     {"send_after", orm::Value{orm::Now()}},
                     {"message_type", orm::Text(type)},
                     {"delivery_status", orm::Text("pending")},
                     {"priority", orm::Int(kDefaultPriority)},
                     {"rel_id", orm::Int(1)},
                     {"holder_id", orm::Int(1)}};
  // Text answers pass an empty attachment, so their rows leave both attachment columns out of the
  // insert.
  if (!attachment.empty()) {
    values.push_back({"attachment", orm::Text(attachment)});
    values.push_back({"attachment_name", orm::Text(attachment_name)});
  }
  if (QueueAnswer(values, entry.jid, text) == 0) logger::Log("Can't create autoreply delivery");
}

// Turns one reply into delivery rows: each published template row with this id is rendered and
// queued in sequence order. Types other than text and image queue nothing.
void doRespondWithReply(std::uint64_t reply_id, const InboxEntry& entry) {
  logger::Log("Reply with message:", reply_id);
  // Written as SQL for the sake of ORDER BY. Only the table name is joined into the text; the
  // values travel as bound parameters.
  auto templates = orm::Query("SELECT * FROM " + orm::QuoteName(orm::TableName(model::kMessageTemplate)) +
                                  " WHERE id = ? AND template_status = ? ORDER BY sequence",
                              {orm::Int(static_cast<std::int64_t>(reply_id)), orm::Text("publish")});
  if (!templates) return;
  const helper::ShortCodeVariables variables{{"name", entry.name},
                                             {"group_id", entry.jid},
                                             {"user_id", entry.jid},
                                             {"jid", entry.jid},
                                             {"phone", PhoneOf(entry.jid)}};
  for (const auto& row : *templates) {
    auto rendered = helper::RenderShortCode(row.TextOf("content"), variables);
    if (!rendered) logger::Log("Can't render message:", rendered.error().text);
    const std::string text = rendered ? *rendered : "";
    const auto type = row.TextOf("message_type");
    logger::Log("isi pesan:", text);
    logger::Log("isi MessageType:", type);
    if (type == "text") {
      logger::Log("Respond TEXT");
      QueueBetaAnswer("text", text, entry, row.IntOf("embed_context"), "", "");
    } else if (type == "image") {
      logger::Log("IMAGE REPLY ==================");
      auto media = orm::FindFirst(
          model::kMedia, {{"id", orm::Int(row.IntOf("attachment_id"))}, {"file_type", orm::Text("image")}});
      // A missing image, or an attachment that is not of type image, skips only this template; the
      // ones after it are still queued.
      if (!media || !media->has_value()) continue;
      QueueBetaAnswer("image", text, entry, row.IntOf("embed_context"), (*media)->TextOf("file_path"),
                      (*media)->TextOf("uploaded_filename"));
    }
  }
}

// Runs the active actions of a matched rule in sequence order. One rule may hold several reply
// actions, and each is answered; actions of another type are passed over.
void DoAutoreplyResponse(const InboxEntry& entry, std::uint64_t rule_id) {
  logger::Log("Response inbox message");
  auto actions = orm::Query("SELECT * FROM " + orm::QuoteName(orm::TableName(model::kAutoReplyAction)) +
                                " WHERE trigger_id = ? AND action_status = ? ORDER BY sequence",
                            {orm::Int(static_cast<std::int64_t>(rule_id)), orm::Text("active")});
  if (!actions) return;
  for (const auto& action : *actions) {
    if (action.TextOf("action_type") != "reply") continue;
    logger::Log("Has action REPLY", action.IntOf("id"));
    doRespondWithReply(static_cast<std::uint64_t>(action.IntOf("reply_id")), entry);
  }
}

// Created on first use and deliberately not deleted, so no destructor runs for it during static
// destruction at program exit.
helper::BoundedExecutor& AutoreplyExecutor() {
  static auto* executor = new helper::BoundedExecutor("autoreply", kAutoreplyThreads, kAutoreplyQueue);
  return *executor;
}

}  // namespace

// The lock covers only the copying of the pointer, so readers do not hold up one another while
// they compare triggers.
std::shared_ptr<const TriggerList> AutoreplyIndex() {
  std::lock_guard lock(cache_mutex);
  return beta_cache;
}

void ReloadAutoreplyIndex() {
  auto list = std::make_shared<TriggerList>();
  // With the beta engine switched off the list stays empty, which clears rules loaded earlier. The
  // query runs before the lock is taken, so a slow database does not block readers.
  if (appconfig::GetBool("app.with_autoreply_beta")) *list = LoadTriggers(model::kAutoReply);
  std::lock_guard lock(cache_mutex);
  beta_cache = std::move(list);
}

void HandleAutorespond(const InboxEntry& entry) {
  logger::Log("Handle autorepl:", entry.id);
  const bool dialogflow = appconfig::GetBool("with_dialogflow.enabled");
  const auto project = appconfig::GetString("with_dialogflow.project_id");
  const auto language = appconfig::GetString("with_dialogflow.language");
  DialogflowResult last;
  bool asked = false;
  for (const auto& rule : *utils::AutoresponseMessages()) {
    // Intents are asked for the messages of others: the account's own texts are not questions to answer.
    if (!entry.from_me && dialogflow && entry.message_type == "text" && !asked) {
      const auto session = "session-" + std::to_string(helper::UnixTimestamp());
      auto detected = DetectIntentText(project, session, entry.content, language);
      asked = true;
      if (!detected) {
        logger::Log("Error detect intent:", detected.error().text);
      } else {
        last = *detected;
      }
    }
    if (asked && !last.is_fallback && !last.intent_display_name.empty() &&
        rule.trigger_text == last.intent_display_name) {
      DoResponse(rule.id, last, entry);
      return;
    }
    if (TriggerMatches(rule, entry.content)) {
      DoResponse(rule.id, last, entry);
      return;
    }
  }
}

void DoResponse(std::uint64_t rule_id, const DialogflowResult& intent, const InboxEntry& entry) {
  auto found = orm::FindById(model::kAutoResponse, rule_id);
  if (!found || !found->has_value()) return;
  const auto& rule = **found;
  (void)orm::Exec("UPDATE " + orm::QuoteName(orm::TableName(model::kAutoResponse)) +
                      " SET hit_count = hit_count + 1, last_hit_at = ? WHERE id = ?",
                  {orm::Value{orm::Now()}, orm::Int(static_cast<std::int64_t>(rule_id))});
  logger::Log("Auto reply text    : ", rule.TextOf("trigger_text"));
  logger::Log("Auto reply response: ", rule.TextOf("response_template"));
  auto codes = getSortcode(entry);
  RemoteVars remote;
  const auto url = rule.TextOf("webhook_url");
  if (helper::IsValidUrl(url)) {
    auto fetched = GetRemoteVars(intent, url, rule.TextOf("webhook_headers"), entry);
    if (!fetched) {
      logger::Log("Remote vars error:", fetched.error().text);
    } else {
      remote = std::move(*fetched);
      for (const auto& [name, value] : remote.variables) codes[name] = value;
    }
  }
  if (remote.no_reply) {
    logger::Log("Remote client says No reply");
    return;
  }
  auto rendered = helper::RenderShortCode(rule.TextOf("response_template"), codes);
  logger::Log("shortcodes", json(codes).dump());
  if (!rendered) {
    logger::Log("Can't render message:", rendered.error().text);
    logger::Error("Can't render message: " + rendered.error().text, "sendermd", kLocation);
    return;
  }
  const auto recipients = rule.TextOf("recipient");
  std::size_t start = 0;
  for (;;) {
    const auto comma = recipients.find(',', start);
    std::string recipient(helper::TrimSpace(
        recipients.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    if (recipient == "sender") recipient = entry.jid;
    const std::string& content = remote.response_text.empty() ? *rendered : remote.response_text;
    const auto id = QueueAnswer({{"sid", orm::Text(helper::UUIDv4())},
                                 {"jid", orm::Text(recipient)},
                                 {"is_group", orm::Flag(recipient.find("g.us") != std::string::npos)},
                                 {"content", orm::Text(content)},
                                 {"commit_tag", orm::Text(helper::RandomStringWithLength(kClassicTagLength))},
                                 {"message_type", orm::Text("text")},
                                 {"delivery_status", orm::Text("pending")},
                                 {"rel_id", orm::Int(1)},
                                 {"holder_id", orm::Int(1)},
                                 {"send_after_unix", orm::Int(0)},
                                 {"send_after", orm::Value{orm::Now()}}},
                                recipient, content);
    logger::Log("New entry created");
    if (id == 0) logger::Warning("Can't create autorespond delivery", "sendermd", kLocation);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

helper::Result<RemoteVars> GetRemoteVars(const DialogflowResult& intent, const std::string& url,
                                         const std::string& headers_json, const InboxEntry& entry) {
  logger::Log("Get data from:", helper::UrlForLog(url));
  json params = {{"jid", entry.jid},
                 {"phone", PhoneOf(entry.jid)},
                 {"is_group", entry.jid.find("g.us") != std::string::npos ? "true" : "false"},
                 {"body", entry.content},
                 {"message_type", entry.message_type},
                 {"timestamp", std::to_string(helper::UnixTimestamp())},
                 {"dialogflow_fallback", intent.is_fallback ? "true" : "false"},
                 {"dialogflow_intent", intent.intent_display_name}};
  for (const auto& [name, value] : intent.parameters) params["df_" + name] = value;
  std::string body;
  try {
    body = params.dump();
  } catch (const json::exception& e) {
    logger::Log("error encode param", e.what());
    return helper::MakeError("json", e.what());
  }
  auto headers = helper::JsonStringToMapString(headers_json);
  const helper::ShortCodeVariables header_map =
      headers ? *headers : helper::ShortCodeVariables{{"zv-random-key", helper::UUIDv4()}};
  auto answer = getVarsPayload(url, body, header_map);
  if (!answer) {
    logger::Log("Error get vars payload.", answer.error().text);
    return answer.error();
  }
  const auto decoded = helper::ParseJsonInput(*answer);
  const json data = decoded.is_object() ? decoded.value("data", json::object()) : json();
  if (!decoded.is_object() || !data.is_object()) {
    logger::Log("Error decode remote data.", *answer);
    return helper::MakeError("json", "remote answer is not RemoteVars");
  }
  RemoteVars out;
  auto flag = [](const json& object, const char* name) {
    auto it = object.find(name);
    return it != object.end() && it->is_boolean() && it->get<bool>();
  };
  out.success = flag(decoded, "success");
  out.no_reply = flag(data, "no_reply");
  if (auto text = data.find("response_text"); text != data.end() && text->is_string())
    out.response_text = *text;
  if (auto codes = data.find("shortcodes"); codes != data.end() && codes->is_object()) {
    auto texts = helper::JsonStringToMapString(codes->dump());
    if (texts) out.variables = *texts;
  }
  return out;
}

void HandleAutoreplyBeta(const InboxEntry& entry) {
  logger::Log("Handle autoreply beta:", entry.content);
  // The account's own messages are dropped first; otherwise an own text equal to a trigger would
  // be answered in turn.
  if (entry.from_me) return;
  for (const auto& rule : *AutoreplyIndex()) {
    if (entry.content == rule.trigger_text && !rule.is_regex) {
      DoAutoreplyResponse(entry, rule.id);
      return;
    }
  }
}

// Returns without waiting for the answer. The entry is moved into the task, which therefore does
// not depend on the caller's data, and the engine is chosen now, so a configuration change does
// not affect messages already queued.
void StartAutoreply(InboxEntry entry) {
  const bool beta = appconfig::GetBool("app.with_autoreply_beta");
  if (beta) logger::Log("index", AutoreplyIndex()->size());
  auto task = [entry = std::move(entry), beta] {
    beta ? HandleAutoreplyBeta(entry) : HandleAutorespond(entry);
  };
  if (!AutoreplyExecutor().Submit(std::move(task)))
    logger::Log("Auto-reply queue full, message not answered");
}

helper::ShortCodeVariables AnswerShortCodes(const std::string& jid) {
  helper::ShortCodeVariables codes{
      {"group_id", jid}, {"user_id", jid}, {"jid", jid}, {"phone", PhoneOf(jid)}};
  if (appconfig::GetBool("app.sync_contacts")) {
    auto contact = orm::FindFirst(model::kContact, {{"phone", orm::Text(codes["phone"])}});
    if (contact && contact->has_value()) codes["name"] = (*contact)->TextOf("push_name");
  }
  return codes;
}

bool TriggerMatches(const AutoresponseTrigger& rule, std::string_view text) {
  return !rule.is_regex && text == rule.trigger_text;
}

const AutoresponseTrigger* FirstMatch(const TriggerList& rules, std::string_view text) {
  for (const auto& rule : rules) {
    if (TriggerMatches(rule, text)) return &rule;
  }
  return nullptr;
}

TriggerList LoadClassicTriggers() {
  return LoadTriggers(model::kAutoResponse);
}

}  // namespace zelvora::wamd

namespace zelvora::utils {

// Defined in this file because the cache and its mutex sit in an unnamed namespace and cannot be
// reached from another one.
std::shared_ptr<const wamd::TriggerList> AutoresponseMessages() {
  std::lock_guard lock(wamd::cache_mutex);
  return wamd::classic_cache;
}

namespace {
std::mutex rules_stamp_mutex;  // guards loaded_rules_stamp
std::string loaded_rules_stamp;
}  // namespace

void ReloadAutoresponseTriggersIfChanged() {
  const auto stamp = appsetting::GetString(kRulesStampKey);
  {
    std::lock_guard lock(rules_stamp_mutex);
    if (stamp == loaded_rules_stamp) return;
  }
  ReloadAutoresponseTriggers();
}

void ReloadAutoresponseTriggers() {
  {
    // Read before the rules: a change in between is caught by the next check.
    std::lock_guard lock(rules_stamp_mutex);
    loaded_rules_stamp = appsetting::GetString(kRulesStampKey);
  }
  logger::Log("Reload autoresponse rules");
  auto list = std::make_shared<const wamd::TriggerList>(wamd::LoadTriggers(model::kAutoResponse));
  {
    std::lock_guard lock(wamd::cache_mutex);
    wamd::classic_cache = std::move(list);
  }
  wamd::ReloadAutoreplyIndex();
}

}  // namespace zelvora::utils
