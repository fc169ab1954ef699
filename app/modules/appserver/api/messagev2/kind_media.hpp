// app/modules/appserver/api/messagev2/kind_media.hpp: the file of a video, audio, voice note or sticker
// message, fetched (a link) or found (a media-library id), checked and made ready for WhatsApp before the
// message is queued: a voice note becomes Ogg/Opus, audio WhatsApp cannot play is converted too, a PNG or
// JPEG sticker becomes a 512x512 WebP. The ready file is listed in the media library; a fetched original
// that had to be converted is not kept. Errors name the field and are shown to the caller.
// Thread: request workers (downloads, ffmpeg and libvips run on the calling thread, each bounded in time;
// conversions take turns, see conversion_turns.hpp).
#pragma once

#include <cstdint>
#include <string>

#include "helper/result.hpp"
#include "modules/intake/message_kinds.hpp"
#include "modules/utils/media_intake.hpp"

namespace zelvora::appserver::api::messagev2 {

// WhatsApp's size limits for what is sent.
inline constexpr std::int64_t kMaxVideoBytes = 16LL * 1024 * 1024;
inline constexpr std::int64_t kMaxAudioBytes = 16LL * 1024 * 1024;
inline constexpr std::int64_t kMaxStickerBytes = 500LL * 1024;

struct KindMedia {
  utils::MediaRecord record;  // the file as it is sent
  bool animated = false;      // stickers: an animated WebP
  std::int64_t seconds = 0;   // converted audio: its playing time (0: not known)
};

// `kind` is a checked media kind (its `media` is set). Error code "invalid_message" for what the caller
// can mend, kConversionsBusy when its conversion found no turn free (nothing of it is kept), the fetch's
// or the database's code otherwise.
helper::Result<KindMedia> PrepareKindMedia(const intake::KindRequest& kind, const utils::UploadDay& day);

}  // namespace zelvora::appserver::api::messagev2
