// The names of a database directory's own files; the reader table's are in
// reader_table.h.
#pragma once

namespace dravino::engine::store::pagewal {

inline constexpr const char* DATA_FILE = "data";
inline constexpr const char* WAL_FILE = "wal";
inline constexpr const char* WRITER_LOCK_FILE = "writer.lock";

}  // namespace dravino::engine::store::pagewal
