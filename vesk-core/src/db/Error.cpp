/*
 * Turns each kind of internal error into the message of a VeskError. std::visit picks the overload
 * for the kind held, so a kind added to the variant without an overload here does not compile.
 */
#include "vesk-core/src/db/Error.hpp"

namespace vesk_core {

ffi::VeskError to_vesk_error(const Error& error) {
  struct Visitor {
    std::string operator()(const DatabaseError& e) const { return "database error: " + e.message; }
    std::string operator()(const IoError& e) const { return "io error: " + e.message; }
    std::string operator()(const CannotReadHere& e) const { return e.message; }
    std::string operator()(const SchemaTooOld& e) const {
      return "Vesk database is older than this vesk-mcp (schema v" + std::to_string(e.found) + ", need v" +
             std::to_string(e.needed) + ") — open the Vesk app once to migrate it";
    }
  };
  return ffi::VeskError{std::visit(Visitor{}, error)};
}

}  // namespace vesk_core
