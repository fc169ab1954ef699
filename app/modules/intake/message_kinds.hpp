// app/modules/intake/message_kinds.hpp: the message kinds beyond text, image and document, read from a
// structured send request and checked before anything is queued: media kinds (video, audio, voice note,
// sticker), location, contact cards, reaction, poll, edit, revoke, and the reply target (`context`) any kind
// may carry.
// A kind that passes comes out as what its queued row stores: `message_type`, `content` (caption, poll
// question, edit text or "") and `details`, the kind's own fields as a JSON object. Checks are as strict
// as WhatsApp's own limits, so a message refused here would have been refused by WhatsApp later, after the
// caller was told it was queued. Error texts name the field ("poll.options: ...") and are shown to callers.
// Whether a target message exists, and the media's bytes, are checked by the caller (they need the
// database and the files). Thread: any (pure).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "helper/result.hpp"

namespace zelvora::intake {

// WhatsApp's limits, in characters (code points) unless said otherwise.
inline constexpr std::size_t kMaxCaptionChars = 1024;
inline constexpr std::size_t kMaxEditTextChars = 4096;
inline constexpr std::size_t kMaxPollNameChars = 255;
inline constexpr std::size_t kMaxPollOptionChars = 100;
inline constexpr std::size_t kMinPollOptions = 2;
inline constexpr std::size_t kMaxPollOptions = 12;
inline constexpr std::size_t kMaxLocationTextChars = 1000;
inline constexpr std::size_t kMaxContacts = 20;            // cards in one message (the bridge's limit)
inline constexpr std::size_t kMaxContactEntries = 20;      // phones, e-mails or URLs of one card
inline constexpr std::size_t kMaxContactFieldChars = 256;  // names, company, title
inline constexpr std::size_t kMaxUrlChars = 2048;
inline constexpr std::size_t kMaxEmailChars = 254;      // the longest address mail systems carry
inline constexpr std::size_t kMaxMessageIdChars = 128;  // a WhatsApp message id (or one of our sids)
inline constexpr std::size_t kMaxEmojiBytes = 32;       // the longest joined emoji sequences stay below

// The new `type` values of the structured intake.
bool IsNewKind(std::string_view type);

// A media kind's file: a media-library id or a link (the id wins when both are given).
struct MediaReference {
  std::string id;
  std::string link;
};

// What a message of a new kind asks for, checked.
struct KindRequest {
  std::string message_type;  // "video", "audio", "voice", "sticker", "location", "contacts", ...
  std::string content;       // caption / poll question / edit text / ""
  nlohmann::json details = nlohmann::json::object();
  std::optional<MediaReference> media;  // video, audio, voice, sticker
  std::string target_id;                // reaction, edit, revoke: the message it is about, as asked
};

// Reads the member named after `type` (the request's `video`, `poll`...; null when absent) and checks it.
helper::Result<KindRequest> ReadKind(std::string_view type, const nlohmann::json& member);

// A reply's `context` object: its `message_id`, checked. Errors name "context.message_id".
helper::Result<std::string> ReadReplyTarget(const nlohmann::json& context);

// 1-128 characters of [0-9A-Za-z_-]: a WhatsApp message id or one of our sids.
bool IsMessageIdText(std::string_view text);

// Exactly one emoji: a pictograph with its modifiers and joined sequences (a family, a skin tone), a flag
// (two regional indicators, or a subdivision flag's tag sequence) or a keycap ("1" U+FE0F U+20E3).
bool IsSingleEmoji(std::string_view text);

// The number of code points of valid UTF-8; nullopt for invalid UTF-8.
std::optional<std::size_t> Utf8Length(std::string_view text);

}  // namespace zelvora::intake
