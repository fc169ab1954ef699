// app/modules/appserver/ops/api_docs.cpp: see api_docs.hpp.
#include "modules/appserver/ops/api_docs.hpp"

namespace zelvora::appserver::ops {
namespace {

// The viewer's start script is a file beside the bundle (not inline), so a script-src 'self' policy holds.
constexpr std::string_view kViewerPage = R"html(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Zelvora API reference</title>
<meta name="viewport" content="width=device-width, initial-scale=1">
<link rel="stylesheet" href="/api/docs/viewer/swagger-ui.css">
</head><body>
<div id="swagger-ui"></div>
<script src="/api/docs/viewer/swagger-ui-bundle.js"></script>
<script src="/api/docs/viewer/start.js"></script>
</body></html>
)html";

// Without the viewer: reads the document from its route and lists every operation.
constexpr std::string_view kPlainPage = R"html(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Zelvora API reference</title>
<meta name="viewport" content="width=device-width, initial-scale=1">
<style>
:root{color-scheme:light dark;font-family:system-ui,sans-serif}
body{margin:2rem auto;max-width:70rem;padding:0 1rem}
table{border-collapse:collapse;width:100%}td,th{border-bottom:1px solid #8884;padding:.35rem .5rem;text-align:left;vertical-align:top}
code{font-size:.95em}.m{font-weight:600;text-transform:uppercase}
</style></head><body>
<h1>Zelvora API reference</h1>
<p id="no-viewer">The interactive viewer is not installed on this gateway: <code>scripts/build-web.sh</code> copies it into the assets folder's <code>api-docs</code> folder. Below, the operations in short.</p>
<p>The OpenAPI 3.1 document: <a href="/api/docs/openapi.json">/api/docs/openapi.json</a>. Load it in any OpenAPI tool for request and reply schemas.</p>
<table><thead><tr><th>Method</th><th>Path</th><th>Summary</th><th>Access</th></tr></thead><tbody id="ops"></tbody></table>
<script>
fetch('/api/docs/openapi.json').then(r => r.json()).then(doc => {
  const body = document.getElementById('ops');
  for (const [path, item] of Object.entries(doc.paths)) {
    for (const [method, op] of Object.entries(item)) {
      if (typeof op !== 'object' || !op.responses) continue;
      const row = body.insertRow();
      row.insertCell().textContent = method; row.cells[0].className = 'm';
      const code = document.createElement('code'); code.textContent = path; row.insertCell().append(code);
      row.insertCell().textContent = op.summary || '';
      const security = op.security === undefined ? doc.security : op.security;
      row.insertCell().textContent = !security || security.length === 0 ? 'public'
          : security.map(s => Object.keys(s).join(' + ')).join(' or ');
    }
  }
}).catch(e => { document.body.append('Could not load the document: ' + e); });
</script></body></html>
)html";

}  // namespace

// Joins "api-docs" to the assets folder without touching the disk, so a returned path says nothing
// about whether the folder exists. ApiDocsPage makes that test.
std::filesystem::path ViewerFolder(const std::string& assets_dir) {
  // An unset folder must stay an empty path: joining "api-docs" to "" would give a relative path,
  // looked up in the process's working directory. SetRouter in ops.cpp also takes an empty result
  // to mean that no viewer files are to be mounted.
  if (assets_dir.empty()) return {};
  return std::filesystem::path(assets_dir) / "api-docs";
}

// Picks one of the two built-in pages by looking for the bundle on each call and keeps no result,
// so a viewer copied in or removed while the process runs changes the next reply. Only the bundle
// is looked for; the style sheet and start script are not.
std::string ApiDocsPage(const std::filesystem::path& viewer_folder) {
  std::error_code ec;
  // The empty test comes first so that the bundle's name alone is never looked up in the working
  // directory. The overload taking ec reports a file system error as false instead of throwing, so
  // an unreadable folder leads to the plain page.
  const bool installed =
      !viewer_folder.empty() && std::filesystem::is_regular_file(viewer_folder / kViewerBundle, ec);
  return std::string(installed ? kViewerPage : kPlainPage);
}

}  // namespace zelvora::appserver::ops
