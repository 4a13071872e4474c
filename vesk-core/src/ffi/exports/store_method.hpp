#pragma once
// The core library's side of one store export: take over the argument buffers
// and the handle's reference, lift the arguments in order, run the operation,
// lower its result or report its VeskError, all under the export's guard. StoreMethod
// also derives the operation's checksum from the same types it lifts and lowers
// (interface_checksum.hpp).
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "vesk-core/src/ffi/VeskStore.hpp"
#include "vesk-core/src/ffi/exports/call_guard.hpp"
#include "vesk-core/src/ffi/exports/handles.hpp"
#include "vesk-core/src/ffi/exports/wire.hpp"

namespace vesk_core::ffi::exports {

// A text usable as a template argument: the operation and argument names.
template <std::size_t N>
struct Name {
  char text[N];
  constexpr Name(const char (&s)[N]) { std::copy_n(s, N, text); }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

// The type an argument is lifted to, from the operation's parameter type.
template <class P>
using Lifted =
    std::conditional_t<std::is_same_v<std::remove_cvref_t<P>, std::string_view>, std::string, std::remove_cvref_t<P>>;

// How a value of type T passes through the C signature: integers as they are, a
// boolean as a signed byte, everything else in a buffer.
template <class T>
using FfiType =
    std::conditional_t<std::is_same_v<T, bool>, int8_t, std::conditional_t<std::is_integral_v<T>, T, ForeignBuffer>>;

// What the export holds of an argument until it is lifted: buffers are taken
// over at once, so they are released however the call ends.
template <class F>
using Held = std::conditional_t<std::is_same_v<F, ForeignBuffer>, OwnedBuffer, F>;

template <class T>
T lift_argument(const Held<FfiType<T>>& held) {
  if constexpr (std::is_same_v<T, bool>) {
    return WireType<bool>::from_byte(static_cast<uint8_t>(held));
  } else if constexpr (std::is_integral_v<T>) {
    return held;
  } else if constexpr (std::is_same_v<T, std::string>) {
    // A text at the top level is the buffer's bytes alone; it is checked like
    // any other text before it reaches the store.
    const auto bytes = held.bytes();
    validate_utf8(bytes);
    return std::string(bytes.begin(), bytes.end());
  } else {
    return read_value<T>(held.bytes());
  }
}

template <class T>
FfiType<T> lower_result(const T& value) {
  if constexpr (std::is_integral_v<T>) {
    return value;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (value.size() > static_cast<std::size_t>(INT32_MAX))
      throw Panic("a text of " + std::to_string(value.size()) + " bytes does not fit the serialized form");
    return buffer_from({reinterpret_cast<const uint8_t*>(value.data()), value.size()});
  } else {
    return write_value(value);
  }
}

template <class T>
constexpr void describe_type(SignatureHasher& h) {
  if constexpr (std::is_void_v<T>) {
    h.add("()");
  } else {
    WireType<T>::describe(h);
  }
}

template <class Member>
struct MemberTraits;

template <class R, class... P>
struct MemberTraits<VeskResult<R> (VeskStore::*)(P...)> {
  using Result = R;
  using Params = std::tuple<Lifted<P>...>;
};

// One method export: `Member` is the store operation it runs, `ArgNames` the
// interface names of its parameters in order.
template <Name Operation, auto Member, Name... ArgNames>
class StoreMethod {
  using Traits = MemberTraits<decltype(Member)>;
  using Result = typename Traits::Result;
  using Params = typename Traits::Params;
  static constexpr std::size_t kArity = std::tuple_size_v<Params>;
  static_assert(sizeof...(ArgNames) == kArity, "one name per parameter");
  static constexpr std::string_view kArgNames[] = {"", ArgNames.view()...};

  template <std::size_t... I>
  static constexpr uint16_t derive_checksum(std::index_sequence<I...>) {
    SignatureHasher h;
    h.add(Operation.view()).add("(");
    ((h.add(I == 0 ? "" : ", ").add(kArgNames[I + 1]).add(": "), describe_type<std::tuple_element_t<I, Params>>(h)),
     ...);
    h.add(") -> ");
    describe_type<Result>(h);
    h.add(" throws VeskError");
    return h.checksum();
  }

  template <std::size_t I>
  static auto lift(const auto& held) {
    using T = std::tuple_element_t<I, Params>;
    try {
      return lift_argument<T>(std::get<I>(held));
    } catch (const LiftError& e) {
      throw Panic("Failed to convert arg '" + std::string(kArgNames[I + 1]) + "':\n" + e.what());
    }
  }

  template <std::size_t... I, class... F>
  static auto call(std::index_sequence<I...>, uint64_t handle, CallStatus* status, F... args) {
    static_assert((std::is_same_v<F, FfiType<std::tuple_element_t<I, Params>>> && ...),
                  "the export's C parameters match the operation's parameters");
    using Out = std::conditional_t<std::is_void_v<Result>, void, FfiType<Result>>;
    return call_with_status(status, [&]() -> Out {
      std::tuple<Held<F>...> held{Held<F>(std::move(args))...};
      const std::shared_ptr<VeskStore> store = consume_handle(handle);
      // Braced initialisation lifts left to right and stops at the first failure.
      Params lifted{lift<I>(held)...};
      auto outcome = ((*store).*Member)(std::get<I>(lifted)...);
      if (!outcome) {
        report_error(status, outcome.error());
        return failure_value<Out>();
      }
      if constexpr (!std::is_void_v<Result>) return lower_result(*outcome);
    });
  }

 public:
  static constexpr uint16_t kChecksum = derive_checksum(std::make_index_sequence<kArity>{});

  template <class... F>
  static auto run(uint64_t handle, CallStatus* status, F... args) {
    return call(std::make_index_sequence<kArity>{}, handle, status, args...);
  }
};

}  // namespace vesk_core::ffi::exports
