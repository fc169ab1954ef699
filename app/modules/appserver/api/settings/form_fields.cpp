// app/modules/appserver/api/settings/form_fields.cpp: typed members of the settings forms.
#include "modules/appserver/api/settings/settings.hpp"

namespace zelvora::appserver::api::settings {
namespace {

// The phrase goes after "must be" in the error CheckFieldTypes builds, so it carries its own
// article, as in "member api_key must be a text, not number".
const char* TypeName(FieldType type) {
  switch (type) {
    case FieldType::kText:
      return "a text";
    case FieldType::kInt:
      return "an integer";
    case FieldType::kBool:
      return "a boolean";
  }
  return "";
}

// Null fits every type because the readers below turn it into the zero value. A number with a
// fraction part is no integer: 5 fits kInt, 5.0 does not.
bool Fits(const nlohmann::json& value, FieldType type) {
  if (value.is_null()) return true;
  switch (type) {
    case FieldType::kText:
      return value.is_string();
    case FieldType::kInt:
      return value.is_number_integer();
    case FieldType::kBool:
      return value.is_boolean();
  }
  return false;
}

// Folds absent and null into nullptr. The pointer leads into body, so it holds only while body
// lives unchanged.
const nlohmann::json* Member(const nlohmann::json& body, const char* name) {
  const auto it = body.find(name);
  return it == body.end() || it->is_null() ? nullptr : &*it;
}

}  // namespace

helper::Status CheckFieldTypes(const nlohmann::json& body, const std::vector<FieldSpec>& fields) {
  // Without this check an array or a bare number would pass, since find on a non-object finds
  // nothing and every field would count as absent.
  if (!body.is_object()) return helper::MakeError("decode", "the body is not a JSON object");
  for (const auto& field : fields) {
    const auto it = body.find(field.name);
    if (it != body.end() && !Fits(*it, field.type))
      return helper::MakeError("decode", std::string("member ") + field.name + " must be " +
                                             TypeName(field.type) + ", not " + it->type_name());
  }
  return {};
}

std::string TextMember(const nlohmann::json& body, const char* name) {
  const auto* value = Member(body, name);
  // get throws on a wrong type; testing first makes a mismatch read as empty text.
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

std::int64_t IntMember(const nlohmann::json& body, const char* name) {
  const auto* value = Member(body, name);
  return value && value->is_number_integer() ? value->get<std::int64_t>() : 0;
}

bool BoolMember(const nlohmann::json& body, const char* name) {
  const auto* value = Member(body, name);
  return value && value->is_boolean() && value->get<bool>();
}

}  // namespace zelvora::appserver::api::settings
