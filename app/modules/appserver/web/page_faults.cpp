// app/modules/appserver/web/page_faults.cpp: see page_faults.hpp.
#include "modules/appserver/web/page_faults.hpp"

#include "helper/paths.hpp"
#include "modules/logger/console.hpp"
#include "modules/utils/access.hpp"
#include "modules/utils/urls.hpp"

namespace zelvora::appserver::web {

// Decides whether a page shell can work, and supplies a help page when this gateway should serve
// the script bundle but has no index.js for it. The address test comes first, because a bundle
// hosted elsewhere cannot be checked on the local disk.
bool AssetsServedHere(const std::string& assets_url, const std::string& base_url) {
  // One leading slash is a path on this host; two start a scheme-relative URL that names another
  // host.
  if (assets_url.starts_with("/") && !assets_url.starts_with("//")) return true;
  std::string base = base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return !base.empty() && (assets_url == base || assets_url.starts_with(base + "/"));
}

std::optional<std::string> MissingApplicationPage(std::string_view bundle) {
  if (!AssetsServedHere(utils::GetAssetsUrl(), utils::GetBaseUrl())) return std::nullopt;
  const auto folder = utils::SettingOrEmpty("server.assets_dir");
  if (helper::IsRegularFile(folder + "/" + std::string(bundle) + "/index.js")) return std::nullopt;
  logger::Log("Dashboard application not built: missing bundle", bundle);
  return R"(<!DOCTYPE html>
<html lang="en">
<head><meta charset="UTF-8"><meta name="viewport" content="width=device-width, initial-scale=1.0">
<title>Dashboard not built</title>
<style>body{font-family:system-ui,sans-serif;max-width:40rem;margin:10vh auto;padding:0 1rem;line-height:1.5}
code{background:#eee;padding:.1rem .3rem;border-radius:3px}@media(prefers-color-scheme:dark){body{background:#111;color:#eee}code{background:#333}}</style>
</head>
<body>
<h1>The dashboard application is not built</h1>
<p>This gateway serves its dashboard itself, from the folder named by the setting <code>server.assets_dir</code> (the configuration key of that name, or the
program's <code>resources/assets</code>),
and that folder holds no build of the application yet.</p>
<p>From the repository, <code>bash scripts/run.sh</code> builds it before starting the gateway; to build it alone:
<code>cd web &amp;&amp; npm ci &amp;&amp; npm run build</code>. Then reload this page.</p>
<p>The HTTP API under <code>/api/</code> works meanwhile.</p>
</body>
</html>
)";
}

}  // namespace zelvora::appserver::web
