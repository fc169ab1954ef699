// app/modules/appserver/api/messagev2/kind_media.cpp
#include "modules/appserver/api/messagev2/kind_media.hpp"

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "helper/files.hpp"
#include "helper/images.hpp"
#include "helper/media_convert.hpp"
#include "helper/mimetype.hpp"
#include "helper/random.hpp"
#include "modules/appserver/api/messagev2/conversion_turns.hpp"
#include "modules/appserver/api/messagev2/media_source.hpp"
#include "modules/logger/console.hpp"
#include "modules/utils/media_intake.hpp"
#include "modules/utils/uploads.hpp"

namespace zelvora::appserver::api::messagev2 {
namespace {

helper::Error Refusal(std::string_view field, std::string_view why) {
  return helper::MakeError("invalid_message", std::string(field) + ": " + std::string(why));
}

// No conversion turn was free: the request is refused as a whole (the caller sends it again later).
helper::Error Busy() {
  return helper::MakeError(std::string(kConversionsBusy), std::string(kConversionsBusyText));
}

void RemoveQuietly(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// The file a message names, before it is checked. A fetched file (`fetched`) is this request's own, under a
// name no other holds, so that removing it once converted or refused never takes a file another message
// uses; when it is sent as it is, it takes its content's name like every other fetched file.
struct Source {
  std::string path;
  std::string mime;
  std::string extension;  // of a fetched file, as the fetch detected it
  bool fetched = false;
  utils::MediaRecord listed;  // a library file: its row
};

helper::Result<Source> FindSource(const intake::KindRequest& kind, const utils::UploadDay& day) {
  const std::string& type = kind.message_type;
  const std::string field = (type == "voice" ? std::string("audio") : type);
  Source source;
  if (!kind.media->id.empty()) {
    auto record = utils::FindMedia(kind.media->id, "");
    if (!record) return record.error();
    if (record->id == 0) return Refusal(field + ".id", "no media has this id");
    source.path = utils::GetBaseUploadFolder() + record->file_path;
    auto detected = helper::DetectFileType(source.path);
    if (!detected) return Refusal(field + ".id", "the stored file cannot be read");
    source.mime = detected->mime;
    source.listed = *record;
    return source;
  }
  auto url = PrepareMediaLink(kind.media->link);
  if (!url) return Refusal(field + ".link", url.error().text);
  auto file = utils::DownloadPrivately(*url, "document", day);
  if (!file) return Refusal(field + ".link", "the file could not be fetched (" + file.error().text + ")");
  source.path = file->path;
  source.mime = file->mime;
  source.extension = file->extension;
  source.fetched = true;
  return source;
}

std::int64_t SizeOf(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? -1 : static_cast<std::int64_t>(size);
}

// A new file of ours in the day's folder, listed.
helper::Result<utils::MediaRecord> ListNew(const std::string& path, const std::string& mime,
                                           const std::string& extension, const utils::UploadDay& day) {
  utils::DownloadedFile file;
  file.path = path;
  file.name = std::filesystem::path(path).filename().string();
  file.mime = mime;
  file.extension = extension;
  auto record = utils::SaveMediaRow(file, day);
  if (!record) RemoveQuietly(path);
  return record;
}

// The source as it is, listed when it was fetched. Under its content's name another message may already
// use that file, so it stays when the listing fails.
helper::Result<utils::MediaRecord> Keep(const Source& source, const utils::UploadDay& day) {
  if (!source.fetched) return source.listed;
  auto kept = utils::KeepUnderContentName(
      {.path = source.path, .name = "", .mime = source.mime, .extension = source.extension}, day);
  if (!kept) return kept.error();
  return utils::SaveMediaRow(*kept, day);
}

// WhatsApp plays these audio types as they are (Ogg only with Opus inside, which a file's type does not
// tell: Ogg files are converted).
bool IsPlayableAudio(std::string_view mime) {
  static constexpr std::array<std::string_view, 5> kPlayable = {"audio/mpeg", "audio/mp4", "audio/x-m4a",
                                                                "audio/aac", "audio/amr"};
  for (const auto type : kPlayable) {
    if (type == mime) return true;
  }
  return false;
}

helper::Result<std::string> ReadWhole(const std::string& path, std::int64_t max_bytes) {
  const auto size = SizeOf(path);
  if (size < 0) return helper::MakeError("io", "cannot read the file");
  if (size > max_bytes) return helper::MakeError("too_big", "too big");
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return bytes;
}

helper::Result<KindMedia> ConvertedAudio(const Source& source, const utils::UploadDay& day,
                                         std::string_view field) {
  const auto turn = ConversionTurn::TryTake();
  if (!turn) return Busy();
  const std::string output = day.folder + "/" + helper::UUIDv4() + ".ogg";
  auto converted =
      helper::ConvertToOggOpus(source.path, source.mime, output,
                               {.max_time = ConversionDeadline(), .max_output_bytes = kMaxAudioBytes});
  if (!converted) {
    logger::Log("Audio conversion failed:", converted.error().text);
    return Refusal(field, converted.error().text);
  }
  // WhatsApp shows a voice note's length from the message, not from the file.
  std::int64_t seconds = 0;
  if (auto bytes = ReadWhole(output, kMaxAudioBytes)) seconds = helper::OggOpusSeconds(*bytes).value_or(0);
  auto record = ListNew(output, "audio/ogg", ".ogg", day);
  if (!record) return record.error();
  return KindMedia{*record, false, seconds};
}

helper::Result<KindMedia> Video(const Source& source, const utils::UploadDay& day) {
  if (source.mime != "video/mp4")
    return Refusal("video", "must be an MP4 video (the file is " + source.mime + ")");
  if (SizeOf(source.path) > kMaxVideoBytes) return Refusal("video", "is larger than 16 MB");
  auto record = Keep(source, day);
  if (!record) return record.error();
  return KindMedia{*record, false};
}

helper::Result<KindMedia> Audio(const Source& source, const utils::UploadDay& day, bool voice) {
  const bool convertible = !helper::AudioDemuxerFor(source.mime).empty();
  if (!convertible && !IsPlayableAudio(source.mime))
    return Refusal("audio", "must be an audio file (the file is " + source.mime + ")");
  // A voice note is always re-encoded: WhatsApp shows one only for Ogg/Opus, mono.
  if (voice || !IsPlayableAudio(source.mime)) return ConvertedAudio(source, day, "audio");
  if (SizeOf(source.path) > kMaxAudioBytes) return Refusal("audio", "is larger than 16 MB");
  auto record = Keep(source, day);
  if (!record) return record.error();
  return KindMedia{*record, false};
}

helper::Result<KindMedia> Sticker(const Source& source, const utils::UploadDay& day) {
  if (source.mime == "image/webp") {
    auto bytes = ReadWhole(source.path, kMaxStickerBytes);
    if (!bytes) return Refusal("sticker", "a WebP sticker must be at most 500 KB");
    auto info = helper::ReadWebpInfo(*bytes);
    if (!info) return Refusal("sticker", info.error().text);
    if (info->width > helper::kStickerSide || info->height > helper::kStickerSide)
      return Refusal("sticker", "a WebP sticker must be at most 512x512 pixels");
    auto record = Keep(source, day);
    if (!record) return record.error();
    return KindMedia{*record, info->animated};
  }
  if (source.mime != "image/png" && source.mime != "image/jpeg")
    return Refusal("sticker", "must be a WebP, PNG or JPEG image (the file is " + source.mime + ")");
  // Larger originals are refused before they are decoded: a sticker is a small picture.
  constexpr std::int64_t kMaxStickerSourceBytes = 5LL * 1024 * 1024;
  auto bytes = ReadWhole(source.path, kMaxStickerSourceBytes);
  if (!bytes) return Refusal("sticker", "a PNG or JPEG sticker must be at most 5 MB");
  // The conversion turn first: a sticker may then wait for one of the process's decode turns (shared with
  // thumbnails and received images), holding no more workers than there are conversion turns.
  const auto turn = ConversionTurn::TryTake();
  if (!turn) return Busy();
  auto webp = helper::ImageBytesToSticker(*bytes);
  if (!webp) return Refusal("sticker", webp.error().text);
  if (static_cast<std::int64_t>(webp->size()) > kMaxStickerBytes)
    return Refusal("sticker", "the converted sticker is larger than 500 KB");
  const std::string output = day.folder + "/" + helper::UUIDv4() + ".webp";
  if (auto written = helper::WriteFileReplacing(output, *webp); !written) return written.error();
  auto record = ListNew(output, "image/webp", ".webp", day);
  if (!record) return record.error();
  return KindMedia{*record, false};
}

}  // namespace

helper::Result<KindMedia> PrepareKindMedia(const intake::KindRequest& kind, const utils::UploadDay& day) {
  auto source = FindSource(kind, day);
  if (!source) return source.error();
  helper::Result<KindMedia> ready = helper::MakeError("invalid_message", "unknown media kind");
  if (kind.message_type == "video") {
    ready = Video(*source, day);
  } else if (kind.message_type == "audio" || kind.message_type == "voice") {
    ready = Audio(*source, day, kind.message_type == "voice");
  } else if (kind.message_type == "sticker") {
    ready = Sticker(*source, day);
  }
  // The request's own copy of a fetched original (already renamed when it is itself what is sent).
  if (source->fetched) RemoveQuietly(source->path);
  return ready;
}

}  // namespace zelvora::appserver::api::messagev2
