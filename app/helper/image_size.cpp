// app/helper/image_size.cpp: the size a thumbnail gets (pure arithmetic, shared by the program and the
// image module).
#include <algorithm>
#include <cstdint>

#include "helper/images.hpp"

namespace zelvora::helper {
namespace {

int AtLeastOne(std::int64_t value) {
  return static_cast<int>(std::max<std::int64_t>(1, value));
}

}  // namespace

ImageSize ThumbnailSize(int width, int height, unsigned max_width, unsigned max_height) {
  ImageSize size{width, height};
  // Both sides are compared as 64-bit values, since comparing int with unsigned directly would
  // turn a negative size into a huge one.
  if (static_cast<std::int64_t>(width) <= max_width && static_cast<std::int64_t>(height) <= max_height)
    return size;
  if (static_cast<std::int64_t>(size.width) > max_width) {
    size.height = AtLeastOne(static_cast<std::int64_t>(height) * max_width / width);
    size.width = static_cast<int>(max_width);
  }
  // Works on the size the width step left: 4000x3000 into 100x50 becomes 100x75, then 66x50 (100 *
  // 50 / 75).
  if (static_cast<std::int64_t>(size.height) > max_height) {
    size.width = AtLeastOne(static_cast<std::int64_t>(size.width) * max_height / size.height);
    size.height = static_cast<int>(max_height);
  }
  // A bound of zero leaves a side at 0 here; it is raised to 1.
  size.width = std::max(size.width, 1);
  size.height = std::max(size.height, 1);
  return size;
}

}  // namespace zelvora::helper
