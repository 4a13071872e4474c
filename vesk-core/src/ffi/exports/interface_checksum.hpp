#pragma once
// How both sides of the store interface derive an operation's 16-bit checksum.
//
// Each side describes every operation from its own code, at compile time, as one
// text in this grammar and hashes it:
//
//   operation   := name "(" [arg {", " arg}] ") -> " type " throws VeskError"
//   arg         := name ": " type
//   type        := "i64" | "u32" | "bool" | "f64" | "string" | "()" | "VeskStore"
//                | "optional<" type ">" | "sequence<" type ">"
//                | "record " Name "{" field {", " field} "}"      field := name ": " type
//
// e.g. "add_dictionary_term(term: string, aliases: sequence<string>) -> i64 throws VeskError".
// Records spell out their fields, so a changed field changes the checksum of every
// operation that carries the record. The text is hashed with 32-bit FNV-1a and the
// two halves are folded together by xor. The core library builds its text from its
// exported functions' parameter and result types (exports/wire.hpp), the
// application from the converters its calls use (apps/Vesk/vesk_core), so the two
// agree exactly when both were built against the same signatures.
//
// Header-only and free of linkage: the application includes it beside
// vesk_core_ffi.h without linking anything of the core library's C++ code.
#include <cstdint>
#include <string_view>

namespace vesk_core::ffi::exports {

class SignatureHasher {
 public:
  constexpr SignatureHasher& add(std::string_view text) {
    for (const char c : text) {
      state_ ^= static_cast<uint8_t>(c);
      state_ *= 16777619u;
    }
    return *this;
  }
  constexpr uint16_t checksum() const { return static_cast<uint16_t>((state_ >> 16) ^ (state_ & 0xFFFFu)); }

 private:
  uint32_t state_ = 2166136261u;
};

// The interface's contract version: the revision of its calling conventions.
inline constexpr uint32_t kContractVersion = 30;

}  // namespace vesk_core::ffi::exports
