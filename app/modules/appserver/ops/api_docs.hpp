// app/modules/appserver/ops/api_docs.hpp: the "/api/docs" page. With the bundled viewer (Swagger UI, copied
// from its npm package into <assets>/api-docs by scripts/build-web.sh and served below kViewerPrefix) it
// renders the OpenAPI document; without it, a self-contained list of the operations that says how to
// install the viewer. Neither loads anything from outside the gateway.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zelvora::appserver::ops {

inline constexpr std::string_view kViewerPrefix = "/api/docs/viewer";
// The file whose presence in the viewer folder means the viewer is installed.
inline constexpr std::string_view kViewerBundle = "swagger-ui-bundle.js";

// The viewer's folder below the assets folder (setting server.assets_dir); empty when that is unset.
std::filesystem::path ViewerFolder(const std::string& assets_dir);

// The page for a viewer folder as it is now.
std::string ApiDocsPage(const std::filesystem::path& viewer_folder);

}  // namespace zelvora::appserver::ops
