// app/modules/appserver/api/autoresponse/autoresponse.cpp: see autoresponse.hpp.
#include "modules/appserver/api/autoresponse/autoresponse.hpp"

#include <charconv>
#include <mutex>

#include "helper/password.hpp"
#include "helper/phone.hpp"
#include "helper/random.hpp"
#include "helper/shortcode.hpp"
#include "helper/textshape.hpp"
#include "helper/trim.hpp"
#include "model/model.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/intake/recipient_rules.hpp"
#include "modules/logger/console.hpp"
#include "modules/orm/orm.hpp"
#include "modules/utils/access.hpp"
#include "modules/utils/reply.hpp"
#include "modules/wamd/autorespond.hpp"

namespace zelvora::appserver::api::autoresponse {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The test render of a template uses this individual number as the chat.
constexpr std::string_view kSampleJid = "6281234567890@s.whatsapp.net";

// Turns the JSON form of an auto-response rule into a table row and back, and serves list, create,
// change and delete. Create needs a complete form and reports its field errors together, while
// change takes just the members sent and stops at the first refusal. Either one checks a submitted
// trigger text against the other rules and test-renders a submitted template before it writes.
// Create, change and delete then call RulesChanged before they reply, which runs the registered
// handler. That handler is the state the workers share here, so it is touched under the mutex.
std::mutex handler_mutex;  // guards rules_changed
std::function<void()> rules_changed;

void RulesChanged() {
  // For a sender in another process; this process's own cache is refilled by the handler right away.
  appsetting::Set(utils::kRulesStampKey, helper::UUIDv4());
  std::function<void()> handler;
  {
    std::lock_guard lock(handler_mutex);
    handler = rules_changed;
  }
  if (handler) handler();
}

// The recipient list as the rule engine and the recipient registry use it: "sender" and full addresses as
// given, a plain number ("0812...", "+62 812-...") as its person address ("62812...@s.whatsapp.net"), so
// that one number never makes two recipient or contact rows. Anything else is kept for the check to refuse.
std::string NormalizedRecipients(const std::string& list) {
  std::string out;
  std::size_t start = 0;
  for (;;) {
    const auto comma = list.find(',', start);
    std::string piece = list.substr(start, comma == std::string::npos ? comma : comma - start);
    const std::string trimmed(helper::TrimSpace(piece));
    if (!trimmed.empty() && trimmed.find_first_not_of("+0123456789 -") == std::string::npos)
      piece = (piece.starts_with(' ') ? " " : "") +
              intake::nomorponselToJid(helper::GetPhoneNumberFromString(trimmed));
    out += piece;
    if (comma == std::string::npos) return out;
    out += ',';
    start = comma + 1;
  }
}

std::string Trim(const std::string& text) {
  return std::string(helper::TrimSpace(text));
}

// A missing member and one of another type both read as an empty string, so callers cannot tell
// them apart; UpdateResponseController uses contains for that.
std::string Text(const json& body, const char* key) {
  const auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only a JSON true counts: a missing member, null, "true" or 1 gives false.
bool Flag(const json& body, const char* key) {
  const auto it = body.find(key);
  return it != body.end() && it->is_boolean() && it->get<bool>();
}

// The form members and the JSON type each must have ("string", "boolean", "number" for id).
constexpr std::pair<const char*, const char*> kFormTypes[] = {
    {"title", "string"},
    {"description", "string"},
    {"trigger_text", "string"},
    {"response_action", "string"},
    {"response_type", "string"},
    {"response_template", "string"},
    {"attachment", "string"},
    {"recipient", "string"},
    {"allowed_jid", "string"},
    {"disallow_jid", "string"},
    {"webhook_url", "string"},
    {"webhook_headers", "string"},
    {"webhook_body", "string"},
    {"plugin", "string"},
    {"enabled", "boolean"},
    {"quote_message", "boolean"},
    {"is_regex", "boolean"},
    {"status", "string"},
    {"id", "number"},
};

// The form decoded: an error text when a member has the wrong type.
std::optional<std::string> FormTypeError(const json& body) {
  if (!body.is_object()) return "the body is not a JSON object";
  // Members outside the table are ignored. A null passes here like a missing member, and Text and
  // Flag later read it as "" or false.
  for (const auto& [key, type] : kFormTypes) {
    const auto it = body.find(key);
    if (it == body.end() || it->is_null()) continue;
    // The id has its own test because type_name() says "number" for 1.5 too, and only integers are
    // accepted. For the others, the string_view makes this a comparison of characters instead of
    // pointers.
    const bool ok = std::string_view(type) == "number" ? it->is_number_unsigned() || it->is_number_integer()
                                                       : it->type_name() == std::string_view(type);
    // For example, {"enabled": "yes"} gives "member enabled must be a boolean, not string".
    if (!ok) return std::string("member ") + key + " must be a " + type + ", not " + it->type_name();
  }
  return std::nullopt;
}

// Runs every check without stopping, so one reply can name all the bad fields. An empty form gives
// 8 messages under 7 keys, because an empty response_action fails both the empty check and the
// action check.
ValidationErrors validateCreate(const json& f) {
  ValidationErrors errors;
  auto add = [&](bool condition, const char* key, const char* message) {
    if (condition) errors[key].push_back(message);
  };
  const auto action = Text(f, "response_action");
  const auto status = Text(f, "status");
  const auto allowed = Text(f, "allowed_jid");
  const auto disallowed = Text(f, "disallow_jid");
  add(Text(f, "title").empty(), "title", "Title empty");
  add(Text(f, "description").empty(), "description", "Description empty");
  add(action.empty(), "response_action", "Response Action empty");
  add(action != "auto_reply" && action != "forward", "response_action", "Invalid action");
  add(Text(f, "response_template").empty(), "response_template", "Response Template empty");
  add(Text(f, "recipient").empty(), "recipient", "Recipient empty");
  add(Text(f, "trigger_text").empty(), "trigger_text", "Trigger text empty");
  add(status != "active" && status != "draft", "status", "Invalid status");
  // The two filters are optional, so an empty list is skipped and only a filled one has to parse.
  add(!allowed.empty() && !ValidJidList(allowed, JidListKind::kFilter), "allowed_jid", "Invalid parameter");
  add(!disallowed.empty() && !ValidJidList(disallowed, JidListKind::kFilter), "disallowed_jid",
      "Invalid parameter");
  return errors;
}

// Passes data and errors on as optionals; a caller that has only errors must give std::nullopt for
// data, since the two differ only by position.
void Reply(Response& response, int code, std::string message, std::optional<json> data = std::nullopt,
           std::optional<json> errors = std::nullopt) {
  utils::SendJSON(
      response,
      utils::Envelope{
          .code = code, .message = std::move(message), .data = std::move(data), .errors = std::move(errors)});
}

// Puts the same text in the envelope message and in the errors object, for example
// {"trigger_text": ["Trigger text exists"]}, the shape validateCreate's errors also take.
void FieldError(Response& response, const std::string& key, const std::string& message) {
  Reply(response, 400, message, std::nullopt, json{{key, json::array({message})}});
}

// Another rule (not `except_id`) with this trigger text, compared by the database.
bool TriggerTaken(const std::string& trigger, std::uint64_t except_id) {
  // Both values are bound as parameters, so quotes in a trigger text cannot alter the query.
  // Create passes 0 as except_id, the number RuleId and LoadRule treat as no rule, and an update
  // passes its own id so that a rule may keep its trigger.
  auto count = orm::QueryInt("SELECT COUNT(*) FROM " + orm::QuoteName(orm::TableName(model::kAutoResponse)) +
                                 " WHERE trigger_text = ? AND id <> ?",
                             {orm::Text(trigger), orm::Int(static_cast<std::int64_t>(except_id))});
  return count && *count > 0;
}

// The render error text of a template, or nullopt when it renders.
std::optional<std::string> TemplateError(const std::string& tmpl) {
  // Does a full render and drops the result; only the error text matters to the callers.
  auto rendered = helper::RenderShortCode(tmpl, {{"jid", std::string(kSampleJid)}});
  if (rendered) return std::nullopt;
  return rendered.error().text;
}

// Returns 0 unless the whole text is a decimal number that fits 32 bits: "12" gives 12, while "",
// "-1", "12a" and "4294967296" give 0. The end check is what refuses "12a", since from_chars alone
// would accept its leading 12.
std::uint64_t RuleId(const Request& request) {
  const auto text = request.Param("id");
  std::uint32_t id = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  return ec == std::errc() && end == text.data() + text.size() ? id : 0;
}

// Gives nullopt for id 0, for a failed query and for an id without a row. The result holds both a
// possible error and a possibly absent row, hence the two tests and the double dereference.
std::optional<orm::Row> LoadRule(std::uint64_t id) {
  if (id == 0) return std::nullopt;
  auto row = orm::FindById(model::kAutoResponse, id);
  if (!row || !*row) return std::nullopt;
  return **row;
}

// The short form of a rule that create and change send back as data.
json Summary(std::int64_t id, const std::string& title, const std::string& trigger) {
  return {{"id", id}, {"title", title}, {"trigger_text", trigger}};
}

ordered_json RuleForm(const orm::Row& row) {
  ordered_json f;
  f["id"] = row.IntOf("id");
  f["title"] = row.TextOf("title");
  f["description"] = row.TextOf("description");
  f["trigger_text"] = row.TextOf("trigger_text");
  f["response_action"] = row.TextOf("action");
  f["response_type"] = row.TextOf("response_message_type");
  f["response_template"] = row.TextOf("response_template");
  f["attachment"] = row.TextOf("response_attachment");
  f["recipient"] = row.TextOf("recipient");
  f["allowed_jid"] = row.TextOf("filter_allow");
  f["disallow_jid"] = row.TextOf("filter_disallow");
  f["webhook_url"] = row.TextOf("webhook_url");
  f["webhook_headers"] = row.TextOf("webhook_headers");
  f["webhook_body"] = row.TextOf("webhook_body");
  f["plugin"] = row.TextOf("plugin");
  f["enabled"] = row.IntOf("enabled") == 1;
  f["quote_message"] = row.IntOf("embed_message") == 1;
  f["is_regex"] = row.IntOf("is_regex") == 1;
  f["status"] = row.TextOf("message_status");
  // Ours, after the rule form: how often the rule matched, and when it last did (RFC 3339, or null).
  f["hit_count"] = row.IntOf("hit_count");
  const auto last_hit = row.TimeOf("last_hit_at");
  f["last_hit_at"] = last_hit ? ordered_json(orm::ToRfc3339(*last_hit)) : ordered_json(nullptr);
  return f;
}

// The headers a webhook of a rule carries when the operator configured none: our API key's bcrypt hash
// lets the receiver check the call without ever seeing the key.
std::string DefaultWebhookHeaders() {
  auto name = utils::SettingOrEmpty("webhook.header_key");
  if (name.empty()) name = "X-Api-Key";
  auto value = utils::SettingOrEmpty("webhook.header_value");
  // A configured value wins. Otherwise the device key is hashed, and if hashing fails a random
  // UUID takes its place, so the header still gets a value.
  if (value.empty()) {
    auto hash = helper::HashPassword(utils::SettingOrEmpty("app.device_api_key"));
    value = hash ? *hash : helper::UUIDv4();
  }
  // The column holds the headers as JSON text, here an object with one member, such as
  // {"X-Api-Key": "..."}.
  return json{{name, value}}.dump();
}

}  // namespace

// Replaces the previous handler; an empty function turns the notification off, since RulesChanged
// tests for it.
void SetRulesChangedHandler(std::function<void()> handler) {
  std::lock_guard lock(handler_mutex);
  rules_changed = std::move(handler);
}

bool ValidJidList(std::string_view list, JidListKind kind) {
  std::size_t start = 0;
  for (;;) {
    // Each round takes the piece up to the next comma, or the rest of the list when there is none.
    // For "*, x" the first piece is "*" and start moves to 2, then the last piece is trimmed to
    // "x". After a trailing comma start equals the list size, which substr still accepts, and the
    // last piece is empty.
    const auto comma = list.find(',', start);
    const auto piece =
        helper::TrimSpace(list.substr(start, comma == std::string_view::npos ? comma : comma - start));
    const bool special = kind == JidListKind::kFilter ? piece == "*" : piece == "sender";
    if (!special && !helper::IsJIDFormat(piece)) return false;
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
}

void GetResponseController(Request&, Response& response) {
  appsetting::ReloadIfChanged();
  auto rows = orm::FindWhere(model::kAutoResponse, {});
  ordered_json body;
  body["code"] = 200;
  body["message"] = "Success";
  // Set to null first so that data is present in the reply even without rules; it becomes an array
  // only when at least one row was read.
  body["data"] = nullptr;
  if (rows && !rows->empty()) {
    body["data"] = ordered_json::array();
    for (const auto& row : *rows) body["data"].push_back(RuleForm(row));
  }
  utils::SendJSON(response, body);
}

void StoreResponseController(Request& request, Response& response) {
  appsetting::ReloadIfChanged();
  auto parsed = request.Json();
  json form = json::object();
  if (parsed && parsed->is_object() && !FormTypeError(*parsed)) form = *parsed;
  if (auto errors = validateCreate(form); !errors.empty()) {
    Reply(response, 400, "Invalid input data", std::nullopt, json(errors));
    return;
  }
  const auto trigger = Trim(Text(form, "trigger_text"));
  if (TriggerTaken(trigger, 0)) return FieldError(response, "trigger_text", "Trigger text exists");
  if (auto error = TemplateError(Text(form, "response_template")); error) {
    Reply(response, 400, "Template message error: " + *error, std::nullopt,
          json{{"response_template", json::array({*error})}});
    return;
  }
  // Zero values (false, "") take the column defaults: a new rule is enabled, a blank type is "text".
  orm::Values values = {{"title", orm::Text(Text(form, "title"))},
                        {"description", orm::Text(Text(form, "description"))},
                        {"trigger_text", orm::Text(trigger)}};
  auto add_text = [&](const char* column, const char* key) {
    if (auto text = Trim(Text(form, key)); !text.empty())
      values.emplace_back(column, orm::Text(std::move(text)));
  };
  add_text("action", "response_action");
  add_text("response_template", "response_template");
  add_text("response_message_type", "response_type");
  add_text("response_attachment", "attachment");
  values.emplace_back("recipient", orm::Text(NormalizedRecipients(Trim(Text(form, "recipient")))));
  add_text("filter_allow", "allowed_jid");
  add_text("filter_disallow", "disallow_jid");
  add_text("webhook_url", "webhook_url");
  add_text("webhook_headers", "webhook_headers");
  add_text("plugin", "plugin");
  add_text("message_status", "status");
  if (Flag(form, "enabled")) values.emplace_back("enabled", orm::Flag(true));
  if (Flag(form, "is_regex")) values.emplace_back("is_regex", orm::Flag(true));
  if (Flag(form, "quote_message")) values.emplace_back("embed_message", orm::Flag(true));
  auto id = orm::Insert(model::kAutoResponse, values);
  if (!id || *id == 0) return Reply(response, 400, "Save data failed");
  RulesChanged();
  Reply(response, 200, "Save data success",
        Summary(static_cast<std::int64_t>(*id), Text(form, "title"), trigger));
}

void UpdateResponseController(Request& request, Response& response) {
  appsetting::ReloadIfChanged();
  const auto id = RuleId(request);
  const auto rule = LoadRule(id);
  if (!rule) return Reply(response, 400, "Save data failed");
  auto body = request.Json();
  if (!body) return Reply(response, 400, body.error().text);
  if (auto error = FormTypeError(*body); error) return Reply(response, 400, *error);
  const auto& f = *body;
  auto present = [&](const char* key) { return f.contains(key); };
  orm::Values set;
  std::string title = rule->TextOf("title"), trigger = rule->TextOf("trigger_text");
  if (present("title")) set.emplace_back("title", orm::Text(title = Trim(Text(f, "title"))));
  if (present("description")) set.emplace_back("description", orm::Text(Trim(Text(f, "description"))));
  if (present("response_template")) {
    const auto tmpl = Text(f, "response_template");
    if (auto error = TemplateError(tmpl); error) {
      Reply(response, 400, "Template message error: " + *error, std::nullopt,
            json{{"response_template", json::array({*error})}});
      return;
    }
    set.emplace_back("response_template", orm::Text(Trim(tmpl)));
  }
  if (present("trigger_text")) {
    const auto text = Trim(Text(f, "trigger_text"));
    logger::Log("Update trigger_text: ", text);
    if (TriggerTaken(text, id)) return FieldError(response, "trigger_text", "Trigger text exists");
    logger::Log("success");
    set.emplace_back("trigger_text", orm::Text(trigger = text));
  }
  if (present("response_action")) {
    const auto action = Text(f, "response_action");
    if (action != "auto_reply" && action != "forward")
      return FieldError(response, "response_action", "Parameter invalid");
    set.emplace_back("action", orm::Text(Trim(action)));
  }
  if (const auto recipients = NormalizedRecipients(Trim(Text(f, "recipient")));
      present("recipient") && ValidJidList(recipients, JidListKind::kRecipient))
    set.emplace_back("recipient", orm::Text(recipients));
  if (present("webhook_url")) {
    logger::Log("Check webhook_url");
    const auto url = Text(f, "webhook_url");
    if (url.empty()) {
      set.emplace_back("webhook_url", orm::Text(""));
    } else if (!helper::IsValidUrl(url)) {
      return FieldError(response, "webhook_url", "Webhook URL invalid");
    } else {
      set.emplace_back("webhook_url", orm::Text(Trim(url)));
      set.emplace_back("webhook_headers", orm::Text(DefaultWebhookHeaders()));
    }
  }
  if (present("allowed_jid") && ValidJidList(Text(f, "allowed_jid"), JidListKind::kFilter))
    set.emplace_back("filter_allow", orm::Text(Trim(Text(f, "allowed_jid"))));
  if (present("disallow_jid") && ValidJidList(Text(f, "disallow_jid"), JidListKind::kFilter))
    set.emplace_back("filter_disallow", orm::Text(Trim(Text(f, "disallow_jid"))));
  if (present("enabled")) set.emplace_back("enabled", orm::Flag(Flag(f, "enabled")));
  if (present("quote_message")) set.emplace_back("embed_message", orm::Flag(Flag(f, "quote_message")));
  if (present("is_regex")) set.emplace_back("is_regex", orm::Flag(Flag(f, "is_regex")));
  if (present("status")) {
    const auto status = Text(f, "status");
    if (status != "active" && status != "draft") return FieldError(response, "status", "Parameter invalid");
    set.emplace_back("message_status", orm::Text(Trim(status)));
  }
  if (!set.empty()) (void)orm::UpdateById(model::kAutoResponse, id, set);
  RulesChanged();
  Reply(response, 200, "Data Updated", Summary(static_cast<std::int64_t>(id), title, trigger));
}

void DeleteResponseController(Request& request, Response& response) {
  appsetting::ReloadIfChanged();
  const auto id = RuleId(request);
  // Read before the delete because the reply names the title of the removed rule.
  const auto rule = LoadRule(id);
  if (!rule) return Reply(response, 400, "Data not found");
  (void)orm::DeleteById(model::kAutoResponse, id);
  RulesChanged();
  Reply(response, 200, "Data deleted",
        json{{"id", static_cast<std::int64_t>(id)}, {"title", rule->TextOf("title")}});
}

}  // namespace zelvora::appserver::api::autoresponse
