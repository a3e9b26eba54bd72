// Database declared for the headers that only pass it by reference, so that
// they need not include the whole of database.h, which defines it.
#pragma once

namespace dravino::engine::database {
class Database;
}  // namespace dravino::engine::database
