// app/modules/appserver/api/messagev2/media_source.cpp
#include "modules/appserver/api/messagev2/media_source.hpp"

#include <filesystem>
#include <system_error>

#include "helper/mimetype.hpp"
#include "helper/textshape.hpp"
#include "modules/appconfig/appconfig.hpp"
#include "modules/logger/console.hpp"

namespace zelvora::appserver::api::messagev2 {
namespace {

// Finds or fetches the media of a message and returns it as a library record. getImageModel and
// getMediaDocument try the library id first, then the other sources, and stop at the first one
// given. Links pass through PrepareMediaLink, which undoes "&amp;", decodes, swaps the partner
// host and escapes again, in that order, before anything is downloaded. An image is downloaded,
// checked by MIME type and listed in separate steps, whereas a document goes through one call.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Example: "%2F" gives 2 * 16 + 15 = 47, the slash. An escape cut off at the end, such as "%2",
// fails the bounds test, gets -1 for both digits and becomes an error.
helper::Result<std::string> QueryUnescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] != '%') {
      out += text[i];
    } else {
      const int high = i + 2 < text.size() ? HexValue(text[i + 1]) : -1;
      const int low = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
      if (high < 0 || low < 0) {
        return helper::MakeError("bad_escape",
                                 "invalid URL escape \"" + std::string(text.substr(i, 3)) + "\"");
      }
      out += static_cast<char>(high * 16 + low);
      // Skips the two digits; the loop's own increment passes the percent sign.
      i += 2;
    }
  }
  return out;
}

// The search resumes behind the inserted text, so a replacement is not scanned again and
// "&amp;amp;" becomes "&amp;". `from` must not be empty, or the loop would not end.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

// Decoding may leave characters a request line cannot carry (a blank in a file name); those are escaped
// again, everything else stays as decoded.
std::string EscapeUnsafe(const std::string& url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned matters: as a negative char, a byte from 0x80 up would give a negative index into
  // kHex. Byte 0xC3 gives digits 12 and 3, so "%C3".
  for (unsigned char c : url) {
    if (c <= 0x20 || c >= 0x7f ||
        std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) != std::string_view::npos) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool IsAcceptedImageMime(std::string_view mime) {
  return mime == "image/jpeg" || mime == "image/jpg" || mime == "image/png";
}

}  // namespace

helper::Result<std::string> PrepareMediaLink(std::string_view link) {
  std::string text(link);
  ReplaceAll(text, "&amp;", "&");
  auto decoded = QueryUnescape(text);
  if (!decoded) return decoded;
  // Links of the partner media host are fetched through its proxy; both names are deployment values.
  const std::string partner = appconfig::GetString("app.media_proxy_source_host");
  const std::string proxy = appconfig::GetString("app.media_proxy_target_host");
  // Runs on the decoded text, so a host written with escapes matches too. Unless both names are
  // configured the link keeps its host; an empty partner name would also break ReplaceAll.
  if (!partner.empty() && !proxy.empty()) ReplaceAll(*decoded, partner, proxy);
  return EscapeUnsafe(*decoded);
}

helper::Result<utils::MediaRecord> getImageModel(const MessageMedia& image, const utils::UploadDay& day) {
  if (!image.id.empty()) {
    logger::Log("Send from media ID");
    return utils::FindMedia(image.id, "image");
  }
  if (!image.raw.empty()) return utils::SaveBase64Image(image.raw, day);
  std::string link = image.link;
  ReplaceAll(link, "&amp;", "&");
  if (link.empty() || !helper::IsValidUrl(link)) return utils::MediaRecord{};
  auto url = PrepareMediaLink(link);
  if (!url) return url.error();
  // Fetched under a name of its own until it is known to be an image: the file named by these bytes may be
  // a document another message waits to send, and must not go with this refusal.
  auto file = utils::DownloadPrivately(*url, "image", day);
  logger::Log("mediaModel", file ? "" : file.error().text);
  if (!file) return file.error();
  std::error_code ignored;
  if (!IsAcceptedImageMime(file->mime)) {
    // Checked before the file is listed: a refused link leaves neither a file nor a library row.
    logger::Log("Not image");
    logger::Log("Media type:", file->mime);
    std::filesystem::remove(file->path, ignored);
    return helper::MakeError("image", "Not image");
  }
  auto kept = utils::KeepUnderContentName(*file, day);
  if (!kept) {
    std::filesystem::remove(file->path, ignored);
    return kept.error();
  }
  // Not listed: the file stays, as another message may use that name.
  return utils::SaveMediaRow(*kept, day);
}

helper::Result<utils::MediaRecord> getMediaDocument(const MessageMedia& document,
                                                    const utils::UploadDay& day) {
  if (!document.id.empty()) return utils::FindMedia(document.id, "");
  std::string link = document.link;
  ReplaceAll(link, "&amp;", "&");
  if (link.empty() || !helper::IsValidUrl(link)) return utils::MediaRecord{};
  auto url = PrepareMediaLink(link);
  // A malformed escape is an error here, unlike a failed download below, which is logged and
  // answered with an empty record.
  if (!url) return url.error();
  auto record = utils::DownloadFileToModel(*url, "document", document.filename, day);
  if (!record) {
    logger::Log("Download document failed:", record.error().text);
    return utils::MediaRecord{};
  }
  return record;
}

}  // namespace zelvora::appserver::api::messagev2
