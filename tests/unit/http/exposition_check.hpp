// tests/unit/http/exposition_check.hpp: a strict reader of the Prometheus text format 0.0.4, for tests.
// It checks what a scraper relies on: every sample line parses, belongs to a family declared by one TYPE
// line before it, histogram buckets are cumulative and end with le="+Inf" equal to _count.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace zelvora::testing {

struct Exposition {
  std::vector<std::string> errors;           // empty when the text is well formed
  std::map<std::string, double> values;      // "name{labels}" as written -> value
  std::map<std::string, std::string> types;  // family name -> counter, gauge, histogram...

  // The value of a sample written exactly as `series` ("zelvora_x{a=\"b\"}"), or -1 when absent.
  double Value(const std::string& series) const;
};

Exposition ParseExposition(const std::string& text);

}  // namespace zelvora::testing
