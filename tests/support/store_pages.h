// The page accounting of a store: every page of "data" from 2 up must be in
// exactly one tree, the primary tree or a per-index tree that an index
// descriptor names, or on the free-page chain. A page in none of them is
// lost to the file for good.
#pragma once

#include <string>

#include "core/engine/store/pagewal/page_wal_store.h"

namespace dravino::testing {

// Empty when every page is accounted for, else the first fault found. Call
// it between transactions.
std::string check_page_accounting(engine::store::pagewal::PageWalStore& store);

}  // namespace dravino::testing
