// tests/unit/http/exposition_check.cpp: see exposition_check.hpp.
#include "exposition_check.hpp"

#include <cmath>
#include <regex>
#include <set>
#include <sstream>

namespace zelvora::testing {
namespace {

// Parses a metrics text line by line and gathers each broken rule as a message in errors, so one
// run shows several faults instead of stopping at the first. TYPE lines fill the types map, and
// each later sample is resolved to its family through that map, so declarations have to precede
// samples. Bucket samples also feed two maps keyed by histogram series: order is checked while
// reading, and the +Inf bucket is compared with _count once all lines are in.
const std::regex kName("[a-zA-Z_:][a-zA-Z0-9_:]*");
// A value may contain a backslash only as part of \\, \" or \n. The pair list is optional, so {}
// passes, while a trailing comma as in {a="b",} does not.
const std::regex kLabels(
    R"(\{([a-zA-Z_][a-zA-Z0-9_]*="([^"\\\n]|\\[\\"n])*"(,[a-zA-Z_][a-zA-Z0-9_]*="([^"\\\n]|\\[\\"n])*")*)?\})");
// Labels are matched loosely here so that a faulty set gets its own "bad labels" message. Exactly
// one space and one unbroken word must follow, so "x 1 1700" with a timestamp is not a sample. The
// value is group 4 because the label part takes groups 2 and 3.
const std::regex kSample(R"(^([a-zA-Z_:][a-zA-Z0-9_:]*)((\{.*\})?) (\S+)$)");

bool ParseValue(const std::string& text, double* out) {
  if (text == "+Inf") return *out = INFINITY, true;
  if (text == "-Inf") return *out = -INFINITY, true;
  if (text == "NaN") return *out = NAN, true;
  try {
    std::size_t used = 0;
    *out = std::stod(text, &used);
    // Refuses trailing text: "12abc" converts to 12 with used == 2, but the size is 5.
    return used == text.size();
  } catch (...) {
    // std::stod throws on text that is no number and on overflow such as 1e999; *out then keeps
    // the caller's value.
    return false;
  }
}

// The family a sample belongs to: histogram samples carry _bucket, _sum or _count.
std::string FamilyOf(const std::string& sample, const std::map<std::string, std::string>& types) {
  // A suffix is cut only when the remaining base is already declared a histogram. With x declared
  // so, x_count belongs to x; otherwise x_count is its own family, as for a gauge of that name.
  for (const char* suffix : {"_bucket", "_sum", "_count"}) {
    const std::string s(suffix);
    if (sample.size() > s.size() && sample.ends_with(s)) {
      const auto base = sample.substr(0, sample.size() - s.size());
      if (types.contains(base) && types.at(base) == "histogram") return base;
    }
  }
  return sample;
}

// The label text without the le pair, to group a histogram's buckets by series.
std::string WithoutLe(const std::string& labels) {
  // The result must equal the label text of the matching _count sample, since it becomes part of a
  // lookup key. {a="b",le="1"} loses the comma with the pair, {le="1",a="b"} becomes {,a="b"} and
  // is repaired below, and {le="1"} becomes an empty string.
  static const std::regex le(R"((,?)le="[^"]*")");
  auto out = std::regex_replace(labels, le, "");
  if (out == "{}") return "";
  if (out.starts_with("{,")) out.erase(1, 1);
  return out;
}

}  // namespace

// The final histogram check relies on -1 too: a missing _count sample gives -1, which differs from
// any bucket count of zero or more and is therefore reported.
double Exposition::Value(const std::string& series) const {
  const auto found = values.find(series);
  return found == values.end() ? -1 : found->second;
}

Exposition ParseExposition(const std::string& text) {
  Exposition out;
  std::set<std::string> helped;
  // histogram series -> last bucket count seen, and whether +Inf came
  std::map<std::string, double> last_bucket;
  std::map<std::string, double> inf_bucket;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  // std::getline returns a last line with or without its line feed, so this can only be seen on
  // the whole text.
  if (!text.empty() && !text.ends_with('\n')) out.errors.push_back("the text does not end with a line feed");
  while (std::getline(lines, line)) {
    ++number;
    const auto where = "line " + std::to_string(number) + ": ";
    if (line.empty()) continue;
    if (line.starts_with("# HELP ") || line.starts_with("# TYPE ")) {
      // Both prefixes are seven characters long.
      std::istringstream words(line.substr(7));
      std::string name, rest;
      words >> name;
      std::getline(words, rest);
      if (!std::regex_match(name, kName)) out.errors.push_back(where + "bad metric name " + name);
      if (line.starts_with("# TYPE ")) {
        // The rest still starts with the separating space. Only one is removed, so a second space
        // makes the type unknown.
        if (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
        static const std::set<std::string> kTypes = {"counter", "gauge", "histogram", "summary", "untyped"};
        if (!kTypes.contains(rest)) out.errors.push_back(where + "bad type " + rest);
        if (out.types.contains(name)) out.errors.push_back(where + "second TYPE for " + name);
        out.types[name] = rest;
      } else if (!helped.insert(name).second) {
        out.errors.push_back(where + "second HELP for " + name);
      }
      continue;
    }
    if (line.starts_with("#")) continue;
    std::smatch m;
    if (!std::regex_match(line, m, kSample)) {
      out.errors.push_back(where + "not a sample: " + line);
      continue;
    }
    const std::string name = m[1], labels = m[2], value_text = m[4];
    if (!labels.empty() && !std::regex_match(labels, kLabels))
      out.errors.push_back(where + "bad labels " + labels);
    // A value that fails to parse is still recorded, normally as 0, so the sample's other checks
    // go on.
    double value = 0;
    if (!ParseValue(value_text, &value)) out.errors.push_back(where + "bad value " + value_text);
    const auto family = FamilyOf(name, out.types);
    if (!out.types.contains(family)) out.errors.push_back(where + "sample before its TYPE: " + name);
    if (out.types[family] == "counter" && !name.ends_with("_total"))
      out.errors.push_back(where + "counter without _total: " + name);
    if (out.values.contains(name + labels)) out.errors.push_back(where + "duplicate sample " + name + labels);
    out.values[name + labels] = value;
    // True only when FamilyOf cut the suffix, which requires a declared histogram.
    if (name == family + "_bucket") {
      const auto series = family + WithoutLe(labels);
      // Equal neighbours are allowed: counts 3, 5, 5, 9 pass, while 5 followed by 4 is an error.
      if (last_bucket.contains(series) && value < last_bucket[series])
        out.errors.push_back(where + "buckets not cumulative in " + series);
      last_bucket[series] = value;
      if (labels.find("le=\"+Inf\"") != std::string::npos) inf_bucket[series] = value;
    }
  }
  // Runs after the loop because a _count line may come after its buckets.
  for (const auto& [series, count] : last_bucket) {
    // Splits the key so the suffix lands before the labels: x{a="b"} is looked up as
    // x_count{a="b"}.
    const auto brace = series.find('{');
    const auto family = series.substr(0, brace);
    const auto labels = brace == std::string::npos ? std::string() : series.substr(brace);
    if (!inf_bucket.contains(series)) {
      out.errors.push_back("no +Inf bucket in " + series);
    } else if (out.Value(family + "_count" + labels) != inf_bucket[series]) {
      out.errors.push_back("+Inf bucket differs from _count in " + series);
    }
  }
  return out;
}

}  // namespace zelvora::testing
