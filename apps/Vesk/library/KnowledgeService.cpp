/*
 * Turns a failed knowledge operation, held as an exception_ptr, into a text for the user, a text
 * for the log, a structural form or an answer about the store. One private helper, visit, rethrows
 * the error and picks a callback by its type, so the public functions differ only in what they
 * pass for each type. The AsyncError overloads unwrap the exception and take the same path. No
 * result is kept between calls: a storage problem is diagnosed anew each time from the store's
 * message and the standard store path.
 */
#include "apps/Vesk/library/KnowledgeService.hpp"

#include "apps/Vesk/VeskLog.hpp"
#include "apps/Vesk/shared/StoreProblem.hpp"
#include "apps/Vesk/vesk_core/UniffiInternalError.hpp"
#include "apps/Vesk/vesk_core/VeskError.hpp"
#include "apps/common/VeskPaths.hpp"

namespace vesk {

const char* KnowledgeError::what() const noexcept {
  return "The Vesk database isn't open yet — try again in a moment.";
}

std::string KnowledgeError::structuralForm() const { return "storeUnavailable"; }

std::string KnowledgeError::logText() const { return "the Vesk database is not open"; }

namespace {

// Calls `knowledge`, `store`, `internal` or `other` with the error, whichever fits;
// `unknown` for what is no exception.
template <class Result, class Knowledge, class Store, class Internal, class Other>
Result visit(const std::exception_ptr& error, Result unknown, Knowledge knowledge, Store store, Internal internal,
             Other other) {
  try {
    // The pointer must hold an exception, since std::rethrow_exception requires a non-null one.
    // Handlers are tried from top to bottom, so KnowledgeError has to come before its base
    // std::exception, or its own callback would never be reached. What a callback throws leaves
    // visit; the sibling handlers do not catch it.
    std::rethrow_exception(error);
  } catch (const KnowledgeError& e) {
    return knowledge(e);
  } catch (const VeskError& e) {
    return store(e);
  } catch (const UniffiInternalError& e) {
    return internal(e);
  } catch (const std::exception& e) {
    return other(e);
  } catch (...) {
    return unknown;
  }
}

const std::string unknownError = "unknown error";

}  // namespace

std::string userFacingDescription(const std::exception_ptr& error) {
  return visit(
      error, unknownError, [](const KnowledgeError& e) { return std::string(e.what()); },
      [](const VeskError& e) {
        // The store's own words; a failure of the storage also says what to do.
        const auto problem = StoreProblem::diagnose(e.message(), VeskPaths::standard().store);
        return problem ? problem->description() : e.message();
      },
      [](const UniffiInternalError& e) { return e.errorDescription(); },
      [](const std::exception& e) { return std::string(e.what()); });
}

std::string logDescription(const std::exception_ptr& error) {
  return visit(
      error, unknownError, [](const KnowledgeError& e) { return e.logText(); },
      [](const VeskError& e) { return logDescription(e); },
      [](const UniffiInternalError& e) { return e.errorDescription(); },
      [](const std::exception& e) { return logDescription(e); });
}

std::string structuralDescription(const std::exception_ptr& error) {
  return visit(
      error, unknownError, [](const KnowledgeError& e) { return e.structuralForm(); },
      [](const VeskError& e) { return e.description(); },
      [](const UniffiInternalError& e) { return e.errorDescription(); },
      [](const std::exception& e) { return std::string(e.what()); });
}

// A KnowledgeError means that the store is not open, so it counts without a further look. A
// VeskError counts only when its message is diagnosed as a storage problem; one for which diagnose
// finds nothing gives false.
bool isStoreFailure(const std::exception_ptr& error) {
  return visit(
      error, false, [](const KnowledgeError&) { return true; },
      [&](const VeskError&) { return storeProblemOf(error).has_value(); },
      [](const UniffiInternalError&) { return false; }, [](const std::exception&) { return false; });
}

std::optional<StoreProblem> storeProblemOf(const std::exception_ptr& error) {
  // visit takes its result type from this argument, so it has to be a typed empty optional;
  // std::nullopt would make the result a std::nullopt_t.
  const std::optional<StoreProblem> none;
  return visit(
      error, none, [&](const KnowledgeError&) { return none; },
      [](const VeskError& e) { return StoreProblem::diagnose(e.message(), VeskPaths::standard().store); },
      [&](const UniffiInternalError&) { return none; }, [&](const std::exception&) { return none; });
}

std::string userFacingDescription(const platform::system::AsyncError& error) {
  return userFacingDescription(error.exception());
}

std::string logDescription(const platform::system::AsyncError& error) { return logDescription(error.exception()); }

std::string structuralDescription(const platform::system::AsyncError& error) {
  return structuralDescription(error.exception());
}

}  // namespace vesk
