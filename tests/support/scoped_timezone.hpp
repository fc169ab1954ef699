// tests/support/scoped_timezone.hpp: the process's configured zone set for one test and put back after it.
#pragma once

#include <string>
#include <string_view>

#include "helper/timeutil.hpp"

namespace zelvora::testsupport {

class ScopedTimezone {
 public:
  explicit ScopedTimezone(std::string_view zone) : saved_(helper::TimezoneString()) {
    helper::SetTimezoneString(zone);
  }
  ~ScopedTimezone() { helper::SetTimezoneString(saved_); }
  ScopedTimezone(const ScopedTimezone&) = delete;
  ScopedTimezone& operator=(const ScopedTimezone&) = delete;

 private:
  std::string saved_;
};

}  // namespace zelvora::testsupport
