// app/helper/media_convert.hpp: media made ready for WhatsApp before it is queued: audio re-encoded as a
// voice note (Ogg/Opus) with Debian's ffmpeg, and the facts of a WebP sticker read from its header.
// ffmpeg runs as a child process without a shell, with a fixed argument list (the file names are our own
// upload paths, read through the "file:" protocol only, with the demuxer chosen from the detected type),
// an output size limit and a deadline after which it is killed, and one thread for decoding, filtering
// and encoding each (a voice note needs no more, and several conversions may run at once). Thread: any.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helper/result.hpp"

namespace zelvora::helper {

struct ConvertLimits {
  std::chrono::seconds max_time{120};
  std::int64_t max_output_bytes = 16LL * 1024 * 1024;  // WhatsApp's limit for audio
};

// The ffmpeg demuxer for a detected audio MIME type ("audio/mpeg" -> "mp3"); "" when it is not an audio
// type ffmpeg is asked to read.
std::string AudioDemuxerFor(std::string_view mime);

// Re-encodes the audio file `input` (of the detected `mime`) as Ogg/Opus, mono, 48 kHz, at `output`.
// Errors: "unsupported" (not an audio type we convert), "convert" (ffmpeg failed, was killed at the
// deadline, or the result exceeds the size limit; nothing is left at `output`).
Status ConvertToOggOpus(const std::string& input, std::string_view mime, const std::string& output,
                        const ConvertLimits& limits = {});

// Runs argv (argv[0] looked up in PATH) with stdin, stdout and stderr on /dev/null, killing it after
// `max_time`. The exit status (0 = success); errors: "spawn" (cannot start), "timeout" (killed).
Result<int> RunBounded(const std::vector<std::string>& argv, std::chrono::milliseconds max_time);

// The playing time of an Ogg/Opus file in whole seconds (rounded up), from the granule position of its last
// page less the pre-skip of its Opus header; nullopt when the bytes are no Ogg/Opus stream.
std::optional<std::int64_t> OggOpusSeconds(std::string_view bytes);

struct WebpInfo {
  int width = 0;
  int height = 0;
  bool animated = false;
};
// The canvas size and animation flag of a WebP file from its RIFF header; error "image" when the bytes are
// not a WebP file this reader understands.
Result<WebpInfo> ReadWebpInfo(std::string_view bytes);

}  // namespace zelvora::helper
