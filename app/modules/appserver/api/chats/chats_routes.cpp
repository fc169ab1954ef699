// app/modules/appserver/api/chats/chats_routes.cpp: see chats_routes.hpp.
#include "modules/appserver/api/chats/chats_routes.hpp"

#include "helper/json_input.hpp"
#include "modules/appserver/api/chats/chats_input.hpp"
#include "modules/logger/console.hpp"
#include "modules/utils/reply.hpp"
#include "modules/wamd/chats/chats.hpp"

namespace zelvora::appserver::api::chats {
namespace {

using nlohmann::json;
namespace engine = wamd::chats;

void Answer(Response& response, int code, std::string message, std::optional<json> data = std::nullopt,
            std::optional<json> error = std::nullopt, std::optional<json> errors = std::nullopt) {
  response.status = code;
  utils::SendJSON(response, utils::Envelope{.code = code,
                                            .message = std::move(message),
                                            .success = code == 200,
                                            .data = std::move(data),
                                            .error = std::move(error),
                                            .errors = std::move(errors)});
}

void Refuse(Response& response, const helper::Error& refusal) {
  Answer(response, 400, refusal.text, std::nullopt, std::nullopt,
         json{{refusal.code, json::array({refusal.text})}});
}

void Failed(Response& response, const helper::Error& error) {
  Answer(response, StatusFor(error.code), error.text, std::nullopt, json{{"reason", error.code}});
}

void Succeeded(Response& response, json data) {
  Answer(response, 200, "Success", std::move(data));
}

// The call's answer: its data, or the failure.
void Reply(Response& response, helper::Result<json> outcome) {
  if (!outcome) return Failed(response, outcome.error());
  Succeeded(response, std::move(*outcome));
}
void Reply(Response& response, const helper::Status& outcome, json data) {
  if (!outcome) return Failed(response, outcome.error());
  Succeeded(response, std::move(data));
}

// The request's JSON body read by `parse`; a body that is not JSON is refused like a wrong member.
template <typename Parse>
auto ParsedBody(const Request& request, Parse parse) -> decltype(parse(json())) {
  auto body = request.Json();
  if (!body) return helper::Error{"body", "the body must be a JSON object"};
  return parse(*body);
}

// Changes to the account's groups and contacts are operator actions: each leaves one log line.
void LogChange(const Request& request, std::string_view what, std::string_view target,
               std::string_view detail, const helper::Error* failure) {
  logger::Log("Account change:", what, target, detail, "from", request.remote_ip, "->",
              failure ? failure->code : std::string("ok"));
}

template <typename T>
void LogChange(const Request& request, std::string_view what, std::string_view target,
               std::string_view detail, const helper::Result<T>& outcome) {
  LogChange(request, what, target, detail, outcome ? nullptr : &outcome.error());
}

// The people of a change for the log line: the first few, then how many more (a new group may name 1023).
std::string Joined(const std::vector<std::string>& items) {
  constexpr std::size_t kLogged = 10;
  std::string out;
  for (std::size_t i = 0; i < items.size() && i < kLogged; ++i) out += (out.empty() ? "" : ",") + items[i];
  if (items.size() > kLogged) out += " +" + std::to_string(items.size() - kLogged) + " more";
  return out;
}

// The handlers below all share one shape: the path's address, the body, the call, the answer.

void ListGroups(Request&, Response& response) {
  Reply(response, engine::ListGroups());
}

void CreateGroup(Request& request, Response& response) {
  auto input = ParsedBody(request, ParseNewGroup);
  if (!input) return Refuse(response, input.error());
  auto created = engine::CreateGroup(input->name, input->participants);
  LogChange(request, "group create", created ? helper::TextMember(*created, "jid") : "",
            Joined(input->participants), created);
  Reply(response, std::move(created));
}

void JoinGroup(Request& request, Response& response) {
  auto code = ParsedBody(request, ParseInvite);
  if (!code) return Refuse(response, code.error());
  auto joined = engine::JoinGroup(*code);
  LogChange(request, "group join", joined ? helper::TextMember(*joined, "jid") : "", "by invite", joined);
  Reply(response, std::move(joined));
}

void GetGroup(Request& request, Response& response) {
  auto group = GroupAddress(request.Param("jid"));
  if (!group) return Refuse(response, group.error());
  Reply(response, engine::GroupInfo(*group));
}

void EditGroup(Request& request, Response& response) {
  auto group = GroupAddress(request.Param("jid"));
  if (!group) return Refuse(response, group.error());
  auto edit = ParsedBody(request, ParseGroupEdit);
  if (!edit) return Refuse(response, edit.error());
  json changed = json::object();
  if (edit->subject) {
    auto set = engine::SetSubject(*group, *edit->subject);
    LogChange(request, "group subject", *group, "", set);
    if (!set) return Failed(response, set.error());
    changed["subject"] = *edit->subject;
  }
  if (edit->description) {
    auto set = engine::SetDescription(*group, *edit->description);
    LogChange(request, "group description", *group, "", set);
    if (!set && edit->subject) {
      auto error = set.error();
      error.text = "the subject was changed, the description was not: " + error.text;
      return Failed(response, error);
    }
    if (!set) return Failed(response, set.error());
    changed["description"] = *edit->description;
  }
  Succeeded(response, json{{"jid", *group}, {"changed", std::move(changed)}});
}

void ChangeParticipants(Request& request, Response& response) {
  auto group = GroupAddress(request.Param("jid"));
  if (!group) return Refuse(response, group.error());
  auto change = ParsedBody(request, ParseParticipantChange);
  if (!change) return Refuse(response, change.error());
  auto results = engine::ChangeParticipants(*group, change->action, change->participants);
  LogChange(request, "group " + std::string(engine::Word(change->action)), *group,
            Joined(change->participants), results);
  Reply(response, std::move(results));
}

void GetInvite(Request& request, Response& response) {
  auto group = GroupAddress(request.Param("jid"));
  if (!group) return Refuse(response, group.error());
  Reply(response, engine::InviteCode(*group));
}

void RevokeInvite(Request& request, Response& response) {
  auto group = GroupAddress(request.Param("jid"));
  if (!group) return Refuse(response, group.error());
  auto invite = engine::RevokeInvite(*group);
  LogChange(request, "group invite revoke", *group, "", invite);
  Reply(response, std::move(invite));
}

void LeaveGroup(Request& request, Response& response) {
  auto group = GroupAddress(request.Param("jid"));
  if (!group) return Refuse(response, group.error());
  auto left = engine::LeaveGroup(*group);
  LogChange(request, "group leave", *group, "", left);
  Reply(response, left, json{{"jid", *group}});
}

void ListContacts(Request&, Response& response) {
  Reply(response, engine::ListContacts());
}

void GetPicture(Request& request, Response& response) {
  auto address = ChatAddress(request.Param("jid"));
  if (!address) return Refuse(response, address.error());
  Reply(response, engine::ProfilePicture(*address));
}

void SetBlocking(Request& request, Response& response, engine::Blocking blocking) {
  auto person = PersonAddress(request.Param("jid"));
  if (!person) return Refuse(response, person.error());
  auto done = engine::Block(*person, blocking);
  LogChange(request, "contact " + std::string(engine::Word(blocking)), *person, "", done);
  Reply(response, done, json{{"jid", *person}, {"blocked", blocking == engine::Blocking::kBlock}});
}

void MarkRead(Request& request, Response& response) {
  auto chat = ChatAddress(request.Param("jid"));
  if (!chat) return Refuse(response, chat.error());
  auto mark = ParsedBody(request, [&](const json& body) { return ParseReadMark(body, *chat); });
  if (!mark) return Refuse(response, mark.error());
  Reply(response, engine::MarkRead(*chat, mark->message_ids, mark->sender),
        json{{"jid", *chat}, {"message_ids", mark->message_ids}});
}

void SetPresence(Request& request, Response& response) {
  auto chat = ChatAddress(request.Param("jid"));
  if (!chat) return Refuse(response, chat.error());
  auto state = ParsedBody(request, ParsePresence);
  if (!state) return Refuse(response, state.error());
  Reply(response, engine::SetPresence(*chat, *state), json{{"jid", *chat}, {"state", engine::Word(*state)}});
}

}  // namespace

int StatusFor(std::string_view error_code) {
  if (error_code == "not_in_group" || error_code == "not_admin") return 403;
  if (error_code == "not_found") return 404;
  if (error_code == "bad_request" || error_code == "invalid_jid") return 400;
  if (error_code == "engine_elsewhere" || error_code == "old_protocol" || error_code == "not_connected" ||
      error_code == "not_paired" || error_code == "bridge_failed")
    return 503;
  if (error_code == "timeout") return 504;
  return 502;
}

void SetRouter(Router& router) {
  router.Get("/api/v1/groups", ListGroups);
  router.Post("/api/v1/groups", CreateGroup);
  router.Post("/api/v1/groups/join", JoinGroup);
  router.Get("/api/v1/groups/:jid", GetGroup);
  router.Add({"PATCH"}, "/api/v1/groups/:jid", EditGroup);
  router.Post("/api/v1/groups/:jid/participants", ChangeParticipants);
  router.Get("/api/v1/groups/:jid/invite", GetInvite);
  router.Delete("/api/v1/groups/:jid/invite", RevokeInvite);
  router.Post("/api/v1/groups/:jid/leave", LeaveGroup);
  router.Get("/api/v1/contacts", ListContacts);
  router.Get("/api/v1/contacts/:jid/picture", GetPicture);
  router.Add({"PUT"}, "/api/v1/contacts/:jid/block", [](Request& request, Response& response) {
    SetBlocking(request, response, engine::Blocking::kBlock);
  });
  router.Delete("/api/v1/contacts/:jid/block", [](Request& request, Response& response) {
    SetBlocking(request, response, engine::Blocking::kUnblock);
  });
  router.Post("/api/v1/chats/:jid/read", MarkRead);
  router.Post("/api/v1/chats/:jid/presence", SetPresence);
}

}  // namespace zelvora::appserver::api::chats
