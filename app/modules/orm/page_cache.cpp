// app/modules/orm/page_cache.cpp: SQLite's own page cache, with one page number kept out of its sight.
//
// When SQLite rebalances a B-tree it may swap the numbers of two pages, parking one of them for a moment
// at the number of the lock page (page 262,145 with 4 KiB pages), which never holds data. The built-in
// cache remembers the largest number it has held, and at every commit it drops the pages past the end of
// the database: once the parked number has been seen, that is a walk over every cached page (10,000)
// instead of a few hash slots, at every commit, until the next one with no rebalance. Under the intake's
// load (random identifiers in an index) it was a tenth of the writer's time.
//
// This wrapper passes every call through to the built-in cache and only renames the parked number to key
// 0, which SQLite never uses as a page number. A page is parked only while SQLite holds it (moving a page
// requires a reference), so it is never recycled or shrunk away while parked; should it be released or
// the cache truncated below it meanwhile, it first goes back to its real number and the built-in cache
// behaves exactly as without the wrapper.
#include "modules/orm/page_cache.hpp"

#include <soci/sqlite3/soci-sqlite3.h>

#include <new>

namespace zelvora::orm::detail {
namespace {

using namespace sqlite_api;

// SQLite's lock page sits at this byte offset; its page number is offset / page size + 1.
constexpr unsigned kLockByteOffset = 0x40000000;
constexpr unsigned kParkedInnerKey = 0;

sqlite3_pcache_methods2 g_inner{};

struct Cache {
  sqlite3_pcache* inner = nullptr;
  unsigned parked_key = 0;                // the lock page's number for this cache's page size
  sqlite3_pcache_page* parked = nullptr;  // the page now at parked_key, if any
};

Cache* Of(sqlite3_pcache* cache) {
  return reinterpret_cast<Cache*>(cache);
}

unsigned InnerKey(const Cache& cache, unsigned key) {
  return key == cache.parked_key ? kParkedInnerKey : key;
}

// Gives the parked page its real number in the built-in cache again.
void Unpark(Cache& cache) {
  if (!cache.parked) return;
  g_inner.xRekey(cache.inner, cache.parked, kParkedInnerKey, cache.parked_key);
  cache.parked = nullptr;
}

int Init(void*) {
  return g_inner.xInit(g_inner.pArg);
}

void Shutdown(void*) {
  if (g_inner.xShutdown) g_inner.xShutdown(g_inner.pArg);
}

sqlite3_pcache* Create(int page_size, int extra_size, int purgeable) {
  auto* cache = new (std::nothrow) Cache();
  if (!cache) return nullptr;
  cache->inner = g_inner.xCreate(page_size, extra_size, purgeable);
  if (!cache->inner) {
    delete cache;
    return nullptr;
  }
  cache->parked_key = kLockByteOffset / static_cast<unsigned>(page_size) + 1;
  return reinterpret_cast<sqlite3_pcache*>(cache);
}

void Cachesize(sqlite3_pcache* cache, int pages) {
  g_inner.xCachesize(Of(cache)->inner, pages);
}

int Pagecount(sqlite3_pcache* cache) {
  return g_inner.xPagecount(Of(cache)->inner);
}

sqlite3_pcache_page* Fetch(sqlite3_pcache* cache, unsigned key, int create) {
  Cache& self = *Of(cache);
  sqlite3_pcache_page* page = g_inner.xFetch(self.inner, InnerKey(self, key), create);
  if (page && key == self.parked_key) self.parked = page;
  return page;
}

void Unpin(sqlite3_pcache* cache, sqlite3_pcache_page* page, int discard) {
  Cache& self = *Of(cache);
  if (page == self.parked) Unpark(self);
  g_inner.xUnpin(self.inner, page, discard);
}

void Rekey(sqlite3_pcache* cache, sqlite3_pcache_page* page, unsigned old_key, unsigned new_key) {
  Cache& self = *Of(cache);
  g_inner.xRekey(self.inner, page, InnerKey(self, old_key), InnerKey(self, new_key));
  if (new_key == self.parked_key) {
    self.parked = page;
  } else if (page == self.parked) {
    self.parked = nullptr;
  }
}

void Truncate(sqlite3_pcache* cache, unsigned limit) {
  Cache& self = *Of(cache);
  if (self.parked && limit <= self.parked_key) Unpark(self);
  g_inner.xTruncate(self.inner, limit);
}

void Destroy(sqlite3_pcache* cache) {
  Cache* self = Of(cache);
  g_inner.xDestroy(self->inner);
  delete self;
}

void Shrink(sqlite3_pcache* cache) {
  g_inner.xShrink(Of(cache)->inner);
}

}  // namespace

bool InstallPageCache() {
  sqlite3_pcache_methods2 built_in{};
  if (sqlite3_config(SQLITE_CONFIG_GETPCACHE2, &built_in) != SQLITE_OK || !built_in.xCreate) return false;
  g_inner = built_in;
  static sqlite3_pcache_methods2 wrapper{1,     nullptr, Init,  Shutdown, Create,  Cachesize, Pagecount,
                                         Fetch, Unpin,   Rekey, Truncate, Destroy, Shrink};
  return sqlite3_config(SQLITE_CONFIG_PCACHE2, &wrapper) == SQLITE_OK;
}

}  // namespace zelvora::orm::detail
