// app/modules/wamd/chats/chats.hpp: the linked account's groups, contacts and chats, asked of WhatsApp
// through the engine's bridge client: the groups with their metadata and participants, creating one,
// adding, removing, promoting and demoting participants, invite codes, joining and leaving, subject and
// description; the contacts the account knows, a profile picture, block and unblock; read marks and the
// chat presence (typing, recording).
//
// Addresses arrive checked: persons as "<digits>@s.whatsapp.net" or "<digits>@lid", groups as
// "<id>@g.us" (the route group normalises numbers). These calls only ask, and shape the answers into the
// documented members: nothing else a bridge adds passes through, and a member of the wrong type reads as
// its empty value.
//
// Every call needs the engine in this process and a bridge that speaks protocol version 2; the profile
// picture and the typing states "composing" and "paused" exist in version 1 already. Errors carry the
// bridge's code (not_in_group, not_admin, not_found, bad_request, invalid_jid, not_connected, not_paired,
// timeout, wa_<status> ...) or one of these:
//   "engine_elsewhere"  this process runs no engine (--mode server)
//   "not_connected"     also: the engine is between two passes and has no bridge right now
//   "old_protocol"      the bridge speaks protocol 1 ("the WhatsApp bridge speaks protocol 1 and cannot ...")
//   "bridge_failed"     the bridge died or missed a deadline (the engine's next pass starts a fresh one)
//   "bad_reply"         the bridge answered with a shape the protocol does not have
// Thread: any (HTTP workers), concurrently with the engine: the client matches replies by id.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "helper/result.hpp"

namespace zelvora::wamd::chats {

enum class ParticipantAction { kAdd, kRemove, kPromote, kDemote };
enum class Presence { kComposing, kRecording, kPaused };
enum class Blocking { kBlock, kUnblock };

// The protocol's words for the enums ("add", "composing", "block" ...).
std::string_view Word(ParticipantAction action);
std::string_view Word(Presence state);
std::string_view Word(Blocking blocking);

// [{jid, name, size, owner, creation, announce, restrict}] of the groups the account participates in
// (`owner` null when unknown, `creation` Unix seconds).
helper::Result<nlohmann::json> ListGroups();

// {jid, name, description, owner, creation, size, announce, restrict, participants: [{jid, lid, role}]},
// `role` "member", "admin" or "superadmin". Errors: not_found, not_in_group.
helper::Result<nlohmann::json> GroupInfo(const std::string& group);

// The new group's GroupInfo. `name` 1 to 100 characters, at least one participant.
helper::Result<nlohmann::json> CreateGroup(const std::string& name,
                                           const std::vector<std::string>& participants);

// {results: [{jid, status}]}: "ok" or the reason per participant ("not_on_whatsapp", "already_participant",
// "not_participant", "refused", "wa_<code>"). Errors: not_in_group, not_admin.
helper::Result<nlohmann::json> ChangeParticipants(const std::string& group, ParticipantAction action,
                                                  const std::vector<std::string>& participants);

// {code, link} of the group's invite; RevokeInvite makes a new one (the old stops working) and answers it.
helper::Result<nlohmann::json> InviteCode(const std::string& group);
helper::Result<nlohmann::json> RevokeInvite(const std::string& group);

// Joins by an invite code (the code alone): {jid}. Errors: not_found (no group has that code).
helper::Result<nlohmann::json> JoinGroup(const std::string& code);
helper::Status LeaveGroup(const std::string& group);

// `subject` 1 to 100 characters; `description` at most 2048 ("" clears it). Errors: not_in_group, not_admin.
helper::Status SetSubject(const std::string& group, const std::string& subject);
helper::Status SetDescription(const std::string& group, const std::string& description);

// [{jid, name, notify, number, business}] (`name`, `notify` null when unknown, `number` digits).
helper::Result<nlohmann::json> ListContacts();

// {url, id} of a person's or group's profile picture; the error not_found when there is none.
helper::Result<nlohmann::json> ProfilePicture(const std::string& address);

helper::Status Block(const std::string& person, Blocking blocking);

// Marks messages of a chat read (1 to 100 WhatsApp ids); `sender` their author, needed in a group chat
// and "" elsewhere.
helper::Status MarkRead(const std::string& chat, const std::vector<std::string>& message_ids,
                        const std::string& sender);

helper::Status SetPresence(const std::string& chat, Presence state);

}  // namespace zelvora::wamd::chats
