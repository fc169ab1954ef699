// app/modules/intake/attachment_rules.hpp: which uploaded files the form intake and the
// adapters accept, and under which extension they are stored.
// Thread: any (pure).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelvora::intake {

// The declared content types an image upload may carry: "image/jpeg", "image/jpg", "image/png".
bool IsAcceptedImageType(std::string_view content_type);

// The stored extension for a document's declared content type (".pdf", ".docx", ...), nullopt when the
// type is not one of the accepted document types.
std::optional<std::string> DocumentExtensionForType(std::string_view content_type);

// The uploaded name's extension: from its last "." after its last "/", dot included; "" when none.
std::string FileExtension(std::string_view file_name);

// Whether an operator's list of document extensions (`whatsapp.document_extension`, e.g. "pdf,docx" or
// ".pdf .xlsx"; separators "," ";" "|" or blanks, dots optional, any case) allows `extension` (".pdf").
// An extension holding anything but letters and digits is never allowed: it becomes part of a stored
// file name.
bool DocumentExtensionAllowed(std::string_view configured_list, std::string_view extension);

// The image attachment limit in bytes from the `server.attachment_size` setting (KiB, raised to 512).
std::int64_t AttachmentLimitBytes(std::string_view attachment_size_setting);

}  // namespace zelvora::intake
