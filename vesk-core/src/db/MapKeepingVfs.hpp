#pragma once
// The file layer of the read-only connections: the default one, except that a
// database file's memory map outlives other connections' commits.
//
// SQLite drops a connection's whole map of the database file whenever another
// connection has committed since its last read (the file may have shrunk), and every
// page read after that faults into a fresh map. For a reader beside a writer (vesk-mcp
// beside the app) that made the first search after each of the writer's commits two
// to three times slower than the next. A shared map of a file always shows the
// file's current pages, so the map is kept as long as the file's size is the one it
// had when the map was last dropped; when the size changed, the map is dropped as
// before and SQLite maps the file anew. Everything else goes to the default layer.
namespace vesk_core::db {

// The name to open connections with (the `zVfs` argument of sqlite3_open_v2); the
// layer is registered on the first call. Nothing when it cannot be registered.
const char* map_keeping_vfs();

}  // namespace vesk_core::db
