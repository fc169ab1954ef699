// app/modules/intake/form_value.cpp
#include "modules/intake/form_value.hpp"

namespace zelvora::intake {

// Reads request values leniently: a body that is empty or does not parse becomes an empty field
// set, which FormValue then answers from the query string.
appserver::BodyFields FieldsOrEmpty(const appserver::Request& request) {
  if (request.body.empty()) return {};
  auto fields = request.Fields();
  return fields ? std::move(*fields) : appserver::BodyFields{};
}

std::string FormValue(const appserver::Request& request, const appserver::BodyFields& fields,
                      std::string_view name) {
  // Presence decides, not content: a body field sent empty still hides a query value of the same
  // name.
  if (fields.Has(name)) return fields.Get(name);
  return request.Query(name);
}

std::string Trimmed(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  // For "  ab " first is 2 and the last non-blank is 3, so the length is 3 - 2 + 1 = 2.
  return std::string(text.substr(first, text.find_last_not_of(kBlanks) - first + 1));
}

}  // namespace zelvora::intake
