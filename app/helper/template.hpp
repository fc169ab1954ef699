// app/helper/template.hpp: rendering of the Handlebars-subset templates (kainjow mustache underneath).
// `{{x}}` is HTML-escaped, `{{{x}}}` raw, `{{#x}}...{{/x}}` a section. Values come as a JSON object:
// texts, numbers and booleans (booleans drive sections).
// Thread: any.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "helper/result.hpp"

namespace zelvora::helper {

// Renders template text with values; an error carries the template's parse error.
Result<std::string> RenderMustache(std::string_view text, const nlohmann::json& values);

// The stored-template form: every "{{." becomes "{{", the context gets `now` (local time as
// "dd/mm/yyyy HH:MM") and then the given values (a given `now` wins).
Result<std::string> RenderTemplate(std::string_view text, const nlohmann::json& values);

// The whole file as text, or the read error.
Result<std::string> GetFileContent(const std::string& path);

}  // namespace zelvora::helper
