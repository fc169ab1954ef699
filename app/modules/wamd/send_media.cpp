// app/modules/wamd/send_media.cpp: the image and document senders.
// A media message that cannot be built (file type unknown) leaves the row as the loop claimed it (one attempt
// more): the loop tries it again next cycle. Send failures, uploads included, are recorded on the row like
// text failures.
// Thread: engine.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "helper/files.hpp"
#include "helper/images.hpp"
#include "helper/mimetype.hpp"

#include "modules/logger/applog.hpp"
#include "modules/logger/console.hpp"
#include "modules/utils/uploads.hpp"
#include "modules/wamd/delivery.hpp"
#include "modules/wamd/send_common.hpp"
#include "modules/wamd/wamd.hpp"

namespace zelvora::wamd {
namespace {

using nlohmann::json;

struct MediaKind {
  const char* cmd;           // bridge command
  const char* failure_line;  // console line on a send error
  bool app_log;              // whether the failure also goes to the application log
};
constexpr MediaKind kImage{"send_image", "Can't send image message", true};
constexpr MediaKind kDocument{"send_document", "Can't send document message", false};

// Removes the temporary thumbnail when the send is over.
struct TempFile {
  std::string path;
  ~TempFile() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove(path, ec);
  }
};

// A JPEG thumbnail of at most 64x64 pixels in a temporary file for the bridge to attach.
helper::Result<std::string> MakeThumbnail(const std::string& image_path) {
  constexpr unsigned kThumbnailSide = 64;
  std::ifstream in(image_path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto jpeg = helper::GetImageTumbnail(bytes, kThumbnailSide, kThumbnailSide);
  if (!jpeg) return jpeg.error();
  const auto path =
      (std::filesystem::temp_directory_path() / ("zelvora-thumb-" + std::to_string(::getpid()) + "-" +
                                                 std::to_string(std::random_device{}()) + ".jpg"))
          .string();
  if (auto written = helper::WriteFileReplacing(path, *jpeg); !written) return written.error();
  return path;
}

helper::Result<SendResponse> SendMedia(Delivery& row, const MediaKind& kind) {
  const auto path = utils::GetBaseUploadFolder() + row.attachment;
  logger::Log(path);
  logger::Log("caption", row.content);
  auto detected = helper::DetectFileType(path);
  if (!detected) return detected.error();  // not built: nothing stored
  json args = {{"path", path}, {"mimetype", detected->mime}, {"caption", row.content}};
  TempFile thumbnail;
  if (&kind == &kImage) {
    if (auto thumb = MakeThumbnail(path)) {
      thumbnail.path = *thumb;
      args["thumbnail_path"] = thumbnail.path;
    }
  } else {
    args["file_name"] = row.attachment_name.empty() ? "file" : row.attachment_name;
  }
  auto to = detail::ParseOrReject(row);
  if (!to) return to.error();
  args["to"] = to->String();
  json mentions = json::array();
  if (to->server.find("g.us") != std::string::npos) {
    for (const auto& m : GetMentions(row.content)) mentions.push_back(m);
  }
  args["mentions"] = mentions;
  SendPresenceData(*to, row.content.size());
  auto sent = detail::CallSend(kind.cmd, args, row);
  // An upload failure costs an attempt like any other: a file WhatsApp keeps refusing must not block the
  // head of the queue forever.
  if (sent || detail::IsOffline(sent.error())) return sent;
  logger::Log(kind.failure_line, sent.error().text);
  detail::RecordSendFailure(row, sent.error());
  if (kind.app_log) {
    logger::Error(std::string(kind.failure_line) + ": " + sent.error().text, "sendermd",
                  "modules/wamd/send_image:E3");
  }
  return sent;
}

}  // namespace

helper::Result<SendResponse> doSendImage(Delivery row) {
  return SendMedia(row, kImage);
}
helper::Result<SendResponse> doSendDocument(Delivery row) {
  return SendMedia(row, kDocument);
}

}  // namespace zelvora::wamd
