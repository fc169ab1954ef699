// app/helper/image_integrity.hpp: our own completeness check of an encoded image, run before any
// decoder sees it. Decoders differ in how they treat a cut or damaged file: some report an error, some
// warn and fill the missing rows with grey, and which one happens has changed between point releases of
// the same library (and depends on the pipeline behind the decoder). A gateway must not relay or store a
// half-grey picture, so the structure is walked here, independent of the decoder:
//   PNG   every chunk within the file with a correct CRC-32, IHDR first, consecutive IDATs whose zlib
//         stream inflates without error to at least the byte count IHDR implies (every row present),
//         IEND reached;
//   JPEG  every marker segment within the file, a frame header before the first scan, the end-of-image
//         marker reached after the scans;
//   GIF   every block and sub-block within the file, at least one image, the trailer reached (a file that
//         ends right after a complete image, without the trailer, is accepted as browsers do);
//   TIFF  (classic, first directory) every strip or tile within the file.
// Damage inside JPEG and GIF entropy-coded data is left to the decoder's own error handling.
// Pure function. Thread: any.
#pragma once

#include <string_view>

#include "helper/result.hpp"

namespace zelvora::helper {

// Error code "image": "truncated or damaged <format> image: <what>", or "unsupported image format" for
// bytes that are none of the four formats.
Status CheckImageComplete(std::string_view bytes);

}  // namespace zelvora::helper
