// app/modules/intake/form_value.hpp: reading a named value the way form clients send it.
// Thread: any.
#pragma once

#include <string>
#include <string_view>

#include "modules/appserver/request.hpp"

namespace zelvora::intake {

// The parsed body's fields when the body parsed (JSON, form or multipart), otherwise none. A body that
// does not parse reads as having no fields, so the field checks answer it rather than a parser error.
appserver::BodyFields FieldsOrEmpty(const appserver::Request& request);

// The body field of that name, else the query value of that name, else "".
std::string FormValue(const appserver::Request& request, const appserver::BodyFields& fields,
                      std::string_view name);

// Surrounding white space removed.
std::string Trimmed(std::string_view text);

}  // namespace zelvora::intake
