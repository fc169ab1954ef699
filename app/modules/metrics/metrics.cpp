// app/modules/metrics/metrics.cpp: see metrics.hpp.
#include "modules/metrics/metrics.hpp"

#include <fmt/format.h>

#include <cmath>

namespace zelvora::metrics {
namespace {

// Turns recorded metric values into Prometheus text and holds the code that creates and updates
// the series behind it. Callers get a family from a Registry, then a series from With, and record
// on its atomics. Exposition walks the registry's maps and renders each family through ForEach.
// Locks are taken registry first, then family; keep that order, as the reverse elsewhere could
// deadlock with a running exposition.
std::string Number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  return fmt::format("{}", value);
}

// {a="x",b="y"} plus an optional extra pair (the histogram's le); "" when there is nothing to write.
std::string LabelText(const std::vector<std::string>& names, const std::vector<std::string>& values,
                      std::string_view extra_name = {}, std::string_view extra_value = {}) {
  // An empty `out` means no pair has been written, so it picks "{" or ",". Names {a}, values {x}
  // and le 0.5 give {a="x",le="0.5"}; with no names the result is {le="0.5"}.
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    out += out.empty() ? "{" : ",";
    out += names[i] + "=\"" + EscapeLabelValue(i < values.size() ? values[i] : "") + "\"";
  }
  if (!extra_name.empty()) {
    out += out.empty() ? "{" : ",";
    // Not escaped: the one extra value passed in this file is le, a formatted number or "+Inf".
    out += std::string(extra_name) + "=\"" + std::string(extra_value) + "\"";
  }
  if (!out.empty()) out += "}";
  return out;
}

// HELP text escaping: backslash and line feed.
std::string EscapeHelp(std::string_view help) {
  std::string out;
  for (char c : help) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

// The help text has to stay on one line, because a raw line feed would end the HELP comment and
// leave the rest to be parsed as a sample.
std::string Header(std::string_view name, std::string_view help, std::string_view type) {
  return fmt::format("# HELP {} {}\n# TYPE {} {}\n", name, EscapeHelp(help), name, type);
}

std::string Render(const CounterFamily& family) {
  std::string out = Header(family.name(), family.help(), "counter");
  family.ForEach([&](const std::vector<std::string>& values, const Counter& series) {
    out += family.name() + LabelText(family.label_names(), values) + " " + Number(series.Value()) + "\n";
  });
  return out;
}

std::string Render(const GaugeFamily& family) {
  std::string out = Header(family.name(), family.help(), "gauge");
  family.ForEach([&](const std::vector<std::string>& values, const Gauge& series) {
    out += family.name() + LabelText(family.label_names(), values) + " " + Number(series.Value()) + "\n";
  });
  return out;
}

std::string Render(const HistogramFamily& family) {
  std::string out = Header(family.name(), family.help(), "histogram");
  family.ForEach([&](const std::vector<std::string>& values, const Histogram& series) {
    const auto counts = series.CumulativeCounts();
    const auto& bounds = series.bounds();
    for (std::size_t i = 0; i < counts.size(); ++i) {
      // `counts` has one entry more than `bounds`, and that last one becomes "+Inf". Bounds {0.1,
      // 0.5} give three bucket lines: 0.1, 0.5 and +Inf.
      const auto le = i < bounds.size() ? Number(bounds[i]) : std::string("+Inf");
      out += family.name() + "_bucket" + LabelText(family.label_names(), values, "le", le) + " " +
             std::to_string(counts[i]) + "\n";
    }
    const auto labels = LabelText(family.label_names(), values);
    out += family.name() + "_sum" + labels + " " + Number(series.Sum()) + "\n";
    out += family.name() + "_count" + labels + " " + std::to_string(series.Count()) + "\n";
  });
  return out;
}

// The caller must hold the registry mutex. When the name is already known, the remaining arguments
// are ignored.
template <typename F, typename... Args>
F& FindOrAdd(std::map<std::string, std::unique_ptr<F>, std::less<>>& families, std::string name,
             Args&&... args) {
  auto found = families.find(name);
  if (found != families.end()) return *found->second;
  // `name` is copied here because it is still needed as the map key below. The reference stays
  // valid after the move, since only the unique_ptr changes hands, not the family.
  auto family = std::make_unique<F>(name, std::forward<Args>(args)...);
  auto& ref = *family;
  families.emplace(std::move(name), std::move(family));
  return ref;
}

}  // namespace

// Works in a single pass, so the backslashes it adds are not escaped again: a"b becomes a\"b.
std::string EscapeLabelValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '"')
      out += "\\\"";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

Histogram::Histogram(const std::vector<double>& bounds)
    : bounds_(bounds), buckets_(new std::atomic<std::uint64_t>[bounds.size() + 1]) {
  for (std::size_t i = 0; i <= bounds_.size(); ++i) buckets_[i].store(0, std::memory_order_relaxed);
}

void Histogram::Observe(double value) {
  // Needs ascending bounds. A value equal to a bound belongs to that bucket, as "le" demands: with
  // {0.1, 0.5}, 0.5 lands in slot 1 and 0.7 in slot 2, the +Inf slot.
  std::size_t i = 0;
  while (i < bounds_.size() && value > bounds_[i]) ++i;
  buckets_[i].fetch_add(1, std::memory_order_relaxed);
  sum_.fetch_add(value, std::memory_order_relaxed);
  count_.fetch_add(1, std::memory_order_relaxed);
}

// Sums the separate slots on reading, so Observe touches just one of them: slots {2, 0, 3} come
// out as {2, 2, 5}.
std::vector<std::uint64_t> Histogram::CumulativeCounts() const {
  std::vector<std::uint64_t> out(bounds_.size() + 1);
  std::uint64_t running = 0;
  for (std::size_t i = 0; i <= bounds_.size(); ++i) {
    running += buckets_[i].load(std::memory_order_relaxed);
    out[i] = running;
  }
  return out;
}

template <typename Series>
Family<Series>::Family(std::string name, std::string help, std::vector<std::string> label_names,
                       std::vector<double> bounds)
    : name_(std::move(name)),
      help_(std::move(help)),
      label_names_(std::move(label_names)),
      bounds_(std::move(bounds)) {}

template <typename Series>
Series& Family<Series>::With(std::initializer_list<std::string_view> values) {
  // Sized by the label names, so surplus values are dropped and missing ones stay "": two labels
  // and With({"GET"}) give {"GET", ""}.
  std::vector<std::string> key(label_names_.size());
  std::size_t i = 0;
  for (auto value : values) {
    if (i == key.size()) break;
    key[i++] = std::string(value);
  }
  // Held from lookup to insertion, so two threads asking for the same new tuple get one series.
  std::lock_guard lock(mutex_);
  auto found = index_.find(key);
  if (found != index_.end()) return series_[found->second];
  // Tuples already known were returned above, so the cap affects new ones alone. The "other"
  // series is created by the first tuple past the cap, on top of the 500, and found by later ones.
  if (index_.size() >= kMaxSeriesPerFamily) {
    key.assign(label_names_.size(), "other");
    found = index_.find(key);
    if (found != index_.end()) return series_[found->second];
  }
  // Built in place because atomics can be neither copied nor moved. The branch must be `if
  // constexpr`: Counter and Gauge have no constructor taking bounds.
  if constexpr (std::is_same_v<Series, Histogram>) {
    series_.emplace_back(bounds_);
  } else {
    series_.emplace_back();
  }
  index_.emplace(std::move(key), series_.size() - 1);
  return series_.back();
}

// The constructor and With are defined in this file, not in the header, so a new series type needs
// its own instantiation here to link.
template class Family<Counter>;
template class Family<Gauge>;
template class Family<Histogram>;

CounterFamily& Registry::Counter(std::string name, std::string help, std::vector<std::string> label_names) {
  std::lock_guard lock(mutex_);
  return FindOrAdd(counters_, std::move(name), std::move(help), std::move(label_names));
}

GaugeFamily& Registry::Gauge(std::string name, std::string help, std::vector<std::string> label_names) {
  std::lock_guard lock(mutex_);
  return FindOrAdd(gauges_, std::move(name), std::move(help), std::move(label_names));
}

HistogramFamily& Registry::Histogram(std::string name, std::string help, std::vector<double> bounds,
                                     std::vector<std::string> label_names) {
  std::lock_guard lock(mutex_);
  // Family takes label names before bounds, the reverse of this method's parameters.
  return FindOrAdd(histograms_, std::move(name), std::move(help), std::move(label_names), std::move(bounds));
}

std::string Registry::Exposition() const {
  // Rendering takes each family's own lock; the registry lock only keeps the maps still meanwhile.
  std::map<std::string_view, std::string> by_name;
  std::lock_guard lock(mutex_);
  // The keys view the names held in the maps, which the lock keeps in place. Names should differ
  // across the three kinds, since a later assignment replaces the text stored under the same name.
  for (const auto& [name, family] : counters_) by_name[name] = Render(*family);
  for (const auto& [name, family] : gauges_) by_name[name] = Render(*family);
  for (const auto& [name, family] : histograms_) by_name[name] = Render(*family);
  std::string out;
  for (const auto& [name, text] : by_name) out += text;
  return out;
}

// Constructed on the first call, which C++ makes thread-safe, so it also works during static
// initialization.
Registry& Default() {
  static Registry registry;
  return registry;
}

}  // namespace zelvora::metrics
