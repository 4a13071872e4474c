#pragma once
// One store operation as the application calls it: the argument converters that
// lower its arguments, the result converter that lifts its result, and the
// checksum derived from exactly those (interface_checksum.hpp), which the
// first-use check compares with the core library's.
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#include "apps/Vesk/vesk_core/FfiConverters.hpp"

namespace vesk {

template <FixedName Name, class Converter>
struct Arg {
  using Conv = Converter;
  static constexpr std::string_view name = Name.view();
};

// The result of an operation that returns nothing.
struct NoResult {
  static constexpr void describe(SignatureHasher& h) { h.add("()"); }
};

// What an argument is before the call: integers as they are, everything else
// serialized on this side already, so that a value that cannot be sent is
// refused before anything reaches the core library.
template <class Converter>
auto prepareArgument(const typename Converter::Value& value) {
  if constexpr (std::is_same_v<typename Converter::FfiType, ForeignBuffer>) {
    return Converter::lowerBytes(value);
  } else {
    return Converter::lower(value);
  }
}

template <class Prepared>
auto toFfi(const Prepared& prepared) {
  if constexpr (std::is_same_v<Prepared, LoweredBytes>) {
    return makeForeignBuffer(prepared.bytes);
  } else {
    return prepared;
  }
}

template <class Result>
struct ResultTraits {
  using Value = typename Result::Value;
  using FfiType = typename Result::FfiType;
  static Value lift(FfiType raw) {
    if constexpr (std::is_integral_v<Value>) {
      return raw;
    } else {
      return Result::lift(raw);
    }
  }
};

template <>
struct ResultTraits<NoResult> {
  using Value = void;
  using FfiType = void;
};

template <FixedName Name, class Result, class... Args>
struct StoreOperation {
  using FfiResult = typename ResultTraits<Result>::FfiType;
  using Export = FfiResult (*)(std::uint64_t, typename Args::Conv::FfiType..., CallStatus*);
  using Constructor = FfiResult (*)(typename Args::Conv::FfiType..., CallStatus*);

  static constexpr std::uint16_t kChecksum = [] {
    SignatureHasher h;
    h.add(Name.view()).add("(");
    bool first = true;
    ((h.add(first ? "" : ", ").add(Args::name).add(": "), Args::Conv::describe(h), first = false), ...);
    h.add(") -> ");
    Result::describe(h);
    h.add(" throws VeskError");
    return h.checksum();
  }();

  // A method call: clone the store's handle (the export consumes that reference),
  // lower the arguments in order, call, check, lift.
  template <class Store>
  static auto call(Export exported, Store& store, const typename Args::Conv::Value&... values) {
    std::tuple prepared{prepareArgument<typename Args::Conv>(values)...};
    auto invoke = [&](CallStatus* status) {
      const std::uint64_t handle = store.uniffiCloneHandle();
      return std::apply(
          [&](const auto&... each) {
            // Braced initialisation makes the buffers in argument order.
            std::tuple<typename Args::Conv::FfiType...> lowered{toFfi(each)...};
            return std::apply([&](auto... ffi) { return exported(handle, ffi..., status); }, lowered);
          },
          prepared);
    };
    if constexpr (std::is_void_v<FfiResult>) {
      makeStoreCall(invoke, &FfiConverterTypeVeskError::lift);
    } else {
      return ResultTraits<Result>::lift(makeStoreCall(invoke, &FfiConverterTypeVeskError::lift));
    }
  }

  // The constructor's call: no handle; returns the raw result.
  static FfiResult construct(Constructor exported, const typename Args::Conv::Value&... values) {
    std::tuple prepared{prepareArgument<typename Args::Conv>(values)...};
    return makeStoreCall(
        [&](CallStatus* status) {
          return std::apply(
              [&](const auto&... each) {
                std::tuple<typename Args::Conv::FfiType...> lowered{toFfi(each)...};
                return std::apply([&](auto... ffi) { return exported(ffi..., status); }, lowered);
              },
              prepared);
        },
        &FfiConverterTypeVeskError::lift);
  }
};

}  // namespace vesk
