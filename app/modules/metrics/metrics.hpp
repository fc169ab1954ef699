// app/modules/metrics/metrics.hpp: a small in-process metrics registry with Prometheus text exposition
// (format 0.0.4).
//
// Model: a registry holds families (counter, gauge, histogram), each with a fixed list of label names.
// A family hands out one series per distinct tuple of label values; a series is a few atomics, so
// recording is lock-free once the caller holds the series reference (series live as long as the
// registry and never move). Looking a series up takes the family's mutex briefly.
//
// Label sets are bounded: a family keeps at most kMaxSeriesPerFamily series; values of any further tuple
// are recorded in one overflow series whose labels all read "other". Callers must still pass bounded
// values (route patterns, message types, statuses), never phone numbers or ids.
//
// Names follow Prometheus' conventions: `zelvora_` prefix, base units (seconds, bytes), counters end in
// `_total`. The catalog of this program's metrics is catalog.hpp.
// Thread: any.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace zelvora::metrics {

// Enough for every route group x status or type x outcome this program records; a runaway label source
// is capped here instead of growing the exposition without bound.
inline constexpr std::size_t kMaxSeriesPerFamily = 500;

class Counter {
 public:
  void Inc(double amount = 1.0) { value_.fetch_add(amount, std::memory_order_relaxed); }  // amount >= 0
  double Value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<double> value_{0.0};
};

class Gauge {
 public:
  void Set(double value) { value_.store(value, std::memory_order_relaxed); }
  void Add(double amount) { value_.fetch_add(amount, std::memory_order_relaxed); }
  double Value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<double> value_{0.0};
};

// Fixed upper bounds (ascending, +Inf implied). Observe finds the bucket by a linear scan: a dozen bounds.
class Histogram {
 public:
  explicit Histogram(const std::vector<double>& bounds);
  void Observe(double value);
  // Cumulative counts per bound (the last entry is +Inf), the sum and the count of observations.
  std::vector<std::uint64_t> CumulativeCounts() const;
  double Sum() const { return sum_.load(std::memory_order_relaxed); }
  std::uint64_t Count() const { return count_.load(std::memory_order_relaxed); }
  const std::vector<double>& bounds() const { return bounds_; }

 private:
  std::vector<double> bounds_;
  std::unique_ptr<std::atomic<std::uint64_t>[]> buckets_;  // bounds_.size() + 1, not cumulative
  std::atomic<double> sum_{0.0};
  std::atomic<std::uint64_t> count_{0};
};

// One metric name with its label names and series.
template <typename Series>
class Family {
 public:
  Family(std::string name, std::string help, std::vector<std::string> label_names,
         std::vector<double> bounds = {});
  // The series for these label values (as many as label names; missing ones read ""). Created on first
  // use. Keep the reference to avoid the lookup on hot paths.
  Series& With(std::initializer_list<std::string_view> values);
  Series& Get() { return With({}); }

  const std::string& name() const { return name_; }
  const std::string& help() const { return help_; }
  const std::vector<std::string>& label_names() const { return label_names_; }
  // Calls visit(label_values, series) for each series in label order, under the family's lock.
  template <typename Visit>
  void ForEach(Visit visit) const {
    std::lock_guard lock(mutex_);
    for (const auto& [values, index] : index_) visit(values, series_[index]);
  }

 private:
  std::string name_;
  std::string help_;
  std::vector<std::string> label_names_;
  std::vector<double> bounds_;  // histograms only
  mutable std::mutex mutex_;
  // guards: index_, series_ (a deque: references handed out stay valid as it grows)
  std::map<std::vector<std::string>, std::size_t> index_;
  std::deque<Series> series_;
};

using CounterFamily = Family<Counter>;
using GaugeFamily = Family<Gauge>;
using HistogramFamily = Family<Histogram>;

class Registry {
 public:
  // Registers a family, or returns the one already registered under that name (the first registration's
  // help, labels and buckets stay). Families live as long as the registry.
  CounterFamily& Counter(std::string name, std::string help, std::vector<std::string> label_names = {});
  GaugeFamily& Gauge(std::string name, std::string help, std::vector<std::string> label_names = {});
  HistogramFamily& Histogram(std::string name, std::string help, std::vector<double> bounds,
                             std::vector<std::string> label_names = {});

  // Every family in name order, in the Prometheus text format 0.0.4.
  std::string Exposition() const;

 private:
  mutable std::mutex mutex_;
  // guards: the three maps (the families themselves lock on their own)
  std::map<std::string, std::unique_ptr<CounterFamily>, std::less<>> counters_;
  std::map<std::string, std::unique_ptr<GaugeFamily>, std::less<>> gauges_;
  std::map<std::string, std::unique_ptr<HistogramFamily>, std::less<>> histograms_;
};

// The process-wide registry that "/metrics" exposes.
Registry& Default();

// The content type of the exposition.
inline constexpr std::string_view kExpositionContentType = "text/plain; version=0.0.4; charset=utf-8";

// Label value escaping of the text format: backslash, double quote and line feed.
std::string EscapeLabelValue(std::string_view value);

}  // namespace zelvora::metrics
