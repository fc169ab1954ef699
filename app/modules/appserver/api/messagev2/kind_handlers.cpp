// app/modules/appserver/api/messagev2/kind_handlers.cpp: queuing the message kinds beyond text, image and
// document (see message_handlers.hpp).
#include "modules/appserver/api/messagev2/kind_media.hpp"
#include "modules/appserver/api/messagev2/message_handlers.hpp"
#include "modules/intake/form_value.hpp"
#include "modules/intake/message_kinds.hpp"
#include "modules/intake/message_target.hpp"
#include "modules/logger/console.hpp"
#include "modules/utils/text_sanitize.hpp"

namespace zelvora::appserver::api::messagev2 {
namespace {

using nlohmann::json;

std::optional<intake::TargetUse> UseOf(std::string_view message_type) {
  if (message_type == "reaction") return intake::TargetUse::kReaction;
  if (message_type == "edit") return intake::TargetUse::kEdit;
  if (message_type == "revoke") return intake::TargetUse::kRevoke;
  return std::nullopt;
}

std::string MediaKey(const intake::KindRequest& kind) {
  return kind.message_type + '\n' + kind.media->id + '\n' + kind.media->link;
}

// The media of this message, prepared once per request (a video to a hundred recipients is fetched once).
helper::Result<KindMedia> CachedKindMedia(const intake::KindRequest& kind, RequestContext& context) {
  const std::string key = MediaKey(kind);
  if (const auto it = context.kind_media.find(key); it != context.kind_media.end()) return it->second;
  if (!context.day) context.day = utils::TodayUploadFolder();
  auto media = PrepareKindMedia(kind, *context.day);
  if (media) context.kind_media.emplace(key, *media);
  return media;
}

}  // namespace

helper::Result<HandlerResult> HandleKindMessage(const MessageEntity& entity,
                                                const std::vector<Destination>& destinations,
                                                RequestContext& context) {
  auto read = intake::ReadKind(entity.type, entity.kind);
  if (!read) return read.error();
  intake::KindRequest kind = std::move(*read);
  // Texts a person reads are cleaned like the text and caption of the other kinds.
  if (kind.message_type == "video" || kind.message_type == "edit") {
    kind.content = intake::Trimmed(utils::SanitizeTextField(kind.content));
    kind.details[kind.message_type == "video" ? "caption" : "text"] = kind.content;
    if (kind.message_type == "edit" && kind.content.empty())
      return helper::MakeError("invalid_message", "edit.text: is required");
  }
  Outgoing out{kind.message_type, kind.content, kind.content, std::nullopt, std::nullopt, nullptr};
  bool animated = false;
  std::int64_t seconds = 0;
  if (kind.media) {
    if (auto quoted = CheckReplyTargets(entity, destinations); !quoted) return quoted.error();
    auto media = CachedKindMedia(kind, context);
    if (!media) return media.error();
    out.attachment = media->record.file_path;
    out.attachment_name = media->record.uploaded_filename;
    animated = media->animated;
    seconds = media->seconds;
  }
  const auto use = UseOf(kind.message_type);
  out.details = [&](const std::string& address) -> helper::Result<json> {
    json details = kind.details;
    if (kind.message_type == "sticker") details["animated"] = animated;
    if (seconds > 0) details["seconds"] = seconds;
    if (use) {
      auto target = intake::ResolveTarget(kind.target_id, address, *use, kind.message_type + ".message_id");
      if (!target) return target.error();
      details["target"] = std::move(*target);
    }
    auto reply = ReplyDetails(entity, address);
    if (!reply) return reply.error();
    if (reply->contains("context")) details["context"] = std::move((*reply)["context"]);
    return details;
  };
  auto result = QueueForRecipients(entity, destinations, out, context);
  if (result) logger::Log("successEntries", result->queued.size());
  return result;
}

}  // namespace zelvora::appserver::api::messagev2
