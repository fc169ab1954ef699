// app/helper/template.cpp: see template.hpp.
#include "helper/template.hpp"

#include <date/date.h>
#include <date/tz.h>

#include <fstream>
#include <kainjow/mustache.hpp>
#include <sstream>

#include "helper/timeutil.hpp"

namespace zelvora::helper {
namespace {

// Turns JSON into mustache data and renders templates with it. RenderTemplate rewrites the stored
// form and builds the context, then passes both to RenderMustache, which converts the values
// through the recursive ToData. Failures come back as error results tagged "template" or "read".
kainjow::mustache::data ToData(const nlohmann::json& value) {
  if (value.is_boolean()) return kainjow::mustache::data(value.get<bool>());
  if (value.is_string()) return kainjow::mustache::data(value.get<std::string>());
  if (value.is_null()) return kainjow::mustache::data(std::string{});
  if (value.is_object()) {
    kainjow::mustache::data object;
    for (const auto& [key, member] : value.items()) object.set(key, ToData(member));
    return object;
  }
  if (value.is_array()) {
    kainjow::mustache::data list{kainjow::mustache::data::type::list};
    for (const auto& item : value) list.push_back(ToData(item));
    return list;
  }
  return kainjow::mustache::data(value.dump());  // numbers as their JSON text
}

}  // namespace

Result<std::string> RenderMustache(std::string_view text, const nlohmann::json& values) {
  kainjow::mustache::mustache compiled{std::string(text)};
  // Parse errors show up here; the same test after rendering catches what rendering itself
  // recorded in the object.
  if (!compiled.is_valid()) return MakeError("template", compiled.error_message());
  // Anything but an object becomes an empty one, so names in the template find no value.
  auto rendered = compiled.render(ToData(values.is_object() ? values : nlohmann::json::object()));
  if (!compiled.is_valid()) return MakeError("template", compiled.error_message());
  return rendered;
}

Result<std::string> RenderTemplate(std::string_view text, const nlohmann::json& values) {
  std::string handlebars(text);
  // The search resumes at the same position because an erase can form a new match: "{{..x" turns
  // into "{{.x", then "{{x". In "{{{.x}}}" the match starts at the second brace, giving "{{{x}}}".
  for (auto at = handlebars.find("{{."); at != std::string::npos; at = handlebars.find("{{.", at))
    handlebars.erase(at + 2, 1);
  const auto now = date::make_zoned(WaktuSekarang().get_time_zone(),
                                    date::floor<std::chrono::minutes>(WaktuSekarang().get_sys_time()));
  nlohmann::json context = {{"now", date::format("%d/%m/%Y %H:%M", now)}};
  if (values.is_object())
    for (const auto& [key, value] : values.items()) context[key] = value;
  return RenderMustache(handlebars, context);
}

Result<std::string> GetFileContent(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return MakeError("read", "cannot open " + path);
  std::ostringstream content;
  // An empty file sets the fail bit of content, not the bad bit of in, so it yields an empty text
  // rather than an error.
  content << in.rdbuf();
  if (in.bad()) return MakeError("read", "cannot read " + path);
  return std::move(content).str();
}

}  // namespace zelvora::helper
