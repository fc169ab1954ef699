// app/modules/appsetting/templates.cpp: the built-in page shells of the dashboard's browser application.
// The {{.name}} placeholders are filled when a page is served.
#include "modules/appsetting/defaults.hpp"

namespace zelvora::appsetting {

// Returns two complete HTML pages as text, one for signing in and one for the dashboard. Each has
// an empty app element, the script and stylesheet links, and an inline script that hands server
// values to the browser application through window.webApp. The placeholders are still in the
// returned text.
std::string BuiltinAuthTemplate() {
  // The raw literal ends at the first closing parenthesis followed by a double quote, so the page
  // text must not contain that pair. The module script in the head is deferred, so the inline
  // script below has set window.webApp before it runs.
  return R"(<!DOCTYPE html>
<html lang="en">
<head>
  <meta charset="UTF-8">
  <meta name="viewport" content="width=device-width, initial-scale=1.0">
  <title>{{.page_title}} &ndash; {{.app_name}}</title>
  <link rel="icon" href="/favicon.ico">
  <script type="module" crossorigin src="{{.assets_url}}assets/front/index.js"></script>
  <link rel="stylesheet" href="{{.assets_url}}assets/front/index.css">
</head>
<body>
  <div id="app"></div>
  <script>
    window.webApp = {
      install: false,
      version: "{{.version}}",
      buildVersion: "{{.build_version}}",
      appName: '{{.app_name}}',
      csrf: '{{.csrf}}'
    };
  </script>
</body>
</html>
)";
}

std::string BuiltinDashboardTemplate() {
  // The build version in the query string changes the asset addresses with each new build, so a
  // browser does not reuse files cached from an earlier one.
  return R"(<!DOCTYPE html>
<html lang="en">
<head>
  <meta charset="UTF-8">
  <meta name="viewport" content="width=device-width, initial-scale=1.0">
  <title>Dashboard &ndash; {{.app_name}}</title>
  <link rel="icon" href="{{.assets_url}}favicon.ico">
  <script type="module" crossorigin src="{{.assets_url}}assets/dashboard-2.4.0/index.js?{{.build_version}}"></script>
  <link rel="stylesheet" href="{{.assets_url}}assets/dashboard-2.4.0/index.css?{{.build_version}}">
</head>
<body>
  <div id="app"></div>
  <script>
    window.webApp = {
      accountId: "{{.account_id}}",
      version: "{{.version}}",
      buildVersion: "{{.build_version}}",
      appName: '{{.app_name}}',
      apiUrl: "{{.api_url}}",
      apiToken: "{{.api_hash}}",
      userName: "{{.user_name}}",
      userEmail: "{{.user_email}}",
      userPhoto: "{{.user_photo}}"
    };
  </script>
<!--v-{{.version}} -->
</body>
</html>
)";
}

}  // namespace zelvora::appsetting
