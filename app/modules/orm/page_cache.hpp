// app/modules/orm/page_cache.hpp: SQLite's built-in page cache behind a thin wrapper (see page_cache.cpp).
#pragma once

namespace zelvora::orm::detail {

// Installs the wrapper; only before SQLite's first use (false, and the built-in cache stays, after it).
// Not thread-safe: call once, on the start thread.
bool InstallPageCache();

}  // namespace zelvora::orm::detail
