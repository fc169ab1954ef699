// app/modules/utils/paging.cpp: see paging.hpp.
#include "modules/utils/paging.hpp"

#include <algorithm>
#include <limits>

namespace zelvora::utils {

std::int64_t ClampPage(std::int64_t page, std::int64_t page_size) {
  const std::int64_t size = std::max<std::int64_t>(page_size, 1);
  return std::clamp<std::int64_t>(page, 1, std::numeric_limits<std::int64_t>::max() / size);
}

std::int64_t PageOffset(std::int64_t page, std::int64_t page_size) {
  const std::int64_t size = std::max<std::int64_t>(page_size, 1);
  return (ClampPage(page, size) - 1) * size;
}

}  // namespace zelvora::utils
