// app/helper/media_convert.cpp
#include "helper/media_convert.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <utility>

namespace zelvora::helper {
namespace {

std::string Lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

void RemoveQuietly(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

std::uint32_t Le24(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16;
}

}  // namespace

std::string AudioDemuxerFor(std::string_view mime) {
  // The MIME types libmagic reports for the audio files people send, and the demuxer of each. Naming the
  // demuxer keeps ffmpeg from probing the file as anything else (a playlist that names other files).
  // A browser's recording (MediaRecorder) is WebM with only an audio track, which libmagic names
  // "video/webm" like any WebM: it is read as Matroska, and the conversion takes its first audio stream.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kDemuxers = {{
      {"audio/mpeg", "mp3"},
      {"audio/mp3", "mp3"},
      {"audio/x-wav", "wav"},
      {"audio/wav", "wav"},
      {"audio/vnd.wave", "wav"},
      {"audio/ogg", "ogg"},
      {"audio/opus", "ogg"},
      {"audio/flac", "flac"},
      {"audio/x-flac", "flac"},
      {"audio/aac", "aac"},
      {"audio/x-hx-aac-adts", "aac"},
      {"audio/mp4", "mov"},
      {"audio/x-m4a", "mov"},
      {"audio/amr", "amr"},
      {"audio/webm", "matroska"},
      {"audio/x-aiff", "aiff"},
      {"audio/aiff", "aiff"},
      {"video/webm", "matroska"},
  }};
  const std::string lower = Lowered(mime.substr(0, mime.find(';')));
  for (const auto& [type, demuxer] : kDemuxers) {
    if (type == lower) return std::string(demuxer);
  }
  return "";
}

Result<int> RunBounded(const std::vector<std::string>& argv, std::chrono::milliseconds max_time) {
  if (argv.empty()) return MakeError("spawn", "no program");
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1, 2}) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A group of its own, so the kill at the deadline reaches whatever the program started.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  // Only the search path: the program needs nothing else of ours, and our environment may hold secrets
  // (the configuration's overrides).
  const char* search = std::getenv("PATH");
  std::string path_entry = std::string("PATH=") + (search ? search : "/usr/bin:/bin");
  std::array<char*, 2> env = {path_entry.data(), nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return MakeError("spawn", "cannot start " + argv[0]);
  const auto deadline = std::chrono::steady_clock::now() + max_time;
  constexpr auto kPoll = std::chrono::milliseconds(20);
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (done < 0 && errno != EINTR) return MakeError("spawn", "lost " + argv[0]);
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(-pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return MakeError("timeout", argv[0] + " took longer than " + std::to_string(max_time.count()) + " ms");
    }
    std::this_thread::sleep_for(kPoll);
  }
}

Status ConvertToOggOpus(const std::string& input, std::string_view mime, const std::string& output,
                        const ConvertLimits& limits) {
  const std::string demuxer = AudioDemuxerFor(mime);
  if (demuxer.empty()) return MakeError("unsupported", "not an audio format that can be converted");
  // One byte over the limit is allowed to be written, so a result that reached it is known to be too big.
  const std::string size_cap = std::to_string(limits.max_output_bytes + 1);
  const std::vector<std::string> argv = {"ffmpeg",
                                         "-nostdin",
                                         "-hide_banner",
                                         "-loglevel",
                                         "error",
                                         "-filter_threads",
                                         "1",
                                         "-protocol_whitelist",
                                         "file",
                                         "-threads",
                                         "1",
                                         "-f",
                                         demuxer,
                                         "-i",
                                         "file:" + input,
                                         "-map",
                                         "0:a:0",
                                         "-vn",
                                         "-map_metadata",
                                         "-1",
                                         "-ac",
                                         "1",
                                         "-ar",
                                         "48000",
                                         "-c:a",
                                         "libopus",
                                         "-b:a",
                                         "32k",
                                         "-application",
                                         "voip",
                                         "-threads",
                                         "1",
                                         "-fs",
                                         size_cap,
                                         "-f",
                                         "ogg",
                                         "-y",
                                         "file:" + output};
  auto ran = RunBounded(argv, limits.max_time);
  std::error_code ec;
  const auto size = std::filesystem::file_size(output, ec);
  if (!ran || *ran != 0 || ec || size == 0 || static_cast<std::int64_t>(size) > limits.max_output_bytes) {
    RemoveQuietly(output);
    if (!ran) return MakeError("convert", "the audio could not be converted: " + ran.error().text);
    if (*ran != 0)
      return MakeError("convert", "the audio could not be converted (not a readable audio file)");
    return MakeError("convert", "the converted audio is larger than " +
                                    std::to_string(limits.max_output_bytes / (1024 * 1024)) + " MB");
  }
  return {};
}

std::optional<std::int64_t> OggOpusSeconds(std::string_view bytes) {
  constexpr std::int64_t kOpusRate = 48000;  // Opus granule positions count 48 kHz samples
  const auto head = bytes.find("OpusHead");
  const auto last_page = bytes.rfind("OggS");
  if (!bytes.starts_with("OggS") || head == std::string_view::npos || head + 12 > bytes.size() ||
      last_page == std::string_view::npos || last_page + 14 > bytes.size())
    return std::nullopt;
  const auto byte = [&](std::size_t at) {
    return static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at]));
  };
  std::uint64_t granule = 0;
  for (int i = 7; i >= 0; --i) granule = (granule << 8) | byte(last_page + 6 + static_cast<std::size_t>(i));
  const std::uint64_t pre_skip = byte(head + 10) | byte(head + 11) << 8;
  if (granule == ~std::uint64_t{0} || granule < pre_skip) return std::nullopt;
  return static_cast<std::int64_t>((granule - pre_skip + kOpusRate - 1) / kOpusRate);
}

Result<WebpInfo> ReadWebpInfo(std::string_view bytes) {
  constexpr std::size_t kHeader = 30;  // RIFF header, first chunk header and the size fields read below
  if (bytes.size() < kHeader || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WEBP")
    return MakeError("image", "not a WebP file");
  const std::string_view chunk = bytes.substr(12, 4);
  WebpInfo info;
  if (chunk == "VP8X") {
    // Extended format: flags (animation is bit 1), then the canvas size minus one, 24 bits each.
    info.animated = (static_cast<unsigned char>(bytes[20]) & 0x02) != 0;
    info.width = static_cast<int>(Le24(bytes, 24)) + 1;
    info.height = static_cast<int>(Le24(bytes, 27)) + 1;
  } else if (chunk == "VP8 ") {
    // Lossy: after the frame tag and the start code 9D 01 2A, two 14-bit sizes.
    if (bytes.substr(23, 3) != std::string_view("\x9d\x01\x2a", 3))
      return MakeError("image", "damaged WebP file");
    info.width = static_cast<int>(Le24(bytes, 26) & 0x3FFF);
    info.height = static_cast<int>((Le24(bytes, 28) & 0x3FFF));
  } else if (chunk == "VP8L") {
    // Lossless: the signature 0x2F, then width-1 and height-1 in 14 bits each.
    if (static_cast<unsigned char>(bytes[20]) != 0x2F) return MakeError("image", "damaged WebP file");
    const std::uint32_t bits =
        Le24(bytes, 21) | static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[24])) << 24;
    info.width = static_cast<int>(bits & 0x3FFF) + 1;
    info.height = static_cast<int>((bits >> 14) & 0x3FFF) + 1;
  } else {
    return MakeError("image", "not a WebP file");
  }
  if (info.width <= 0 || info.height <= 0) return MakeError("image", "damaged WebP file");
  return info;
}

}  // namespace zelvora::helper
