// app/modules/utils/paging.hpp: page numbers of the dashboard's lists, bounded so that the row offset
// (page - 1) x page size always fits the databases' 64-bit integer: a page past every row reads an empty
// page instead of wrapping round to the first one (or to a negative offset the database refuses).
// Pure functions. Thread: any.
#pragma once

#include <cstdint>

namespace zelvora::utils {

// `page` brought into 1 .. the last page whose offset fits, for pages of `page_size` rows (at least 1).
std::int64_t ClampPage(std::int64_t page, std::int64_t page_size);
// The rows before `page` (1-based, clamped as above).
std::int64_t PageOffset(std::int64_t page, std::int64_t page_size);

}  // namespace zelvora::utils
