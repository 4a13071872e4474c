#pragma once
// Number formatting and the profiling line shared by the offline stages' diagnostics.
#include <string>
#include <string_view>

#include "Corvane/Shared/AppLogger.hpp"

namespace corvane::DiagnosticText {

// `value` with `decimals` digits after the point ("%.3f").
std::string fixed(double value, int decimals);

// Up to 15 significant digits, as the log lines that print seconds as they are.
std::string decimal(double value);

// Milliseconds in a duration of seconds.
inline double milliseconds(double seconds) { return seconds * 1000; }

// "[Profiling] " + line + "\n" to standard error in one write; a failed write is
// logged as a warning on `failureLogger` and otherwise ignored.
void emitProfileLog(std::string_view line, const AppLogger& failureLogger);

}  // namespace corvane::DiagnosticText
