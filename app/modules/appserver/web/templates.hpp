// app/modules/appserver/web/templates.hpp: the template files of the template folder ("<name>.html").
// Configured once at start (folder and reload switch), before requests are served. Without reload a
// template file is read once and kept; with reload every render reads it again.
// Thread: Configure on the start thread; Render from any thread (the cache has its own lock).
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "helper/result.hpp"
#include "modules/appserver/response.hpp"

namespace zelvora::appserver::web {

enum class TemplateReload { kNever, kEveryRender };

void ConfigureTemplates(std::string folder, TemplateReload reload);
const std::string& TemplateFolder();

// Renders "<folder>/<name>.html" with values; an error when the file is missing or does not parse.
helper::Result<std::string> RenderFileTemplate(std::string_view name, const nlohmann::json& values);

// A failed render: the reason (which names files and folders of the server) goes to the log, the client
// gets a plain 500 "Internal Server Error".
void SendRenderFailure(Response& response, std::string_view name, const helper::Error& error);

}  // namespace zelvora::appserver::web
