// The application side of the interface's byte format and status handling,
// checked against buffers made by the core library itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "apps/Vesk/vesk_core/FfiConverters.hpp"
#include "apps/Vesk/vesk_core/StoreCall.hpp"

namespace vesk {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Case = UniffiInternalError::Case;

// Builds a string as it stands inside a record: a four-byte big-endian length, then the bytes.
// Only the lowest length byte is filled in, so the text must stay under 256 bytes. "hi" becomes 0,
// 0, 0, 2, 'h', 'i'.
Bytes text(std::string_view s) {
  Bytes out(4 + s.size());
  out[3] = static_cast<std::uint8_t>(s.size());
  std::copy(s.begin(), s.end(), out.begin() + 4);
  return out;
}

// A braced part lists byte values, so {2} is one byte holding 2, not two zero bytes.
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The tests use code 1 for an operation's error, 2 for a panic, 3 for a cancellation and 7 for a
// code the check does not know.
CallStatus statusWith(std::int8_t code, const Bytes& error) {
  CallStatus status{};
  status.code = code;
  status.errorBuf = makeForeignBuffer(error);
  return status;
}

template <class Body>
Case internalErrorOf(Body&& body) {
  try {
    body();
  } catch (const UniffiInternalError& e) {
    return e.kind();
  }
  // Reached only when the body returned normally. The value after it merely satisfies the return
  // type; no test expects that case, so the comparison fails as well.
  ADD_FAILURE() << "no UniffiInternalError thrown";
  return Case::unexpectedNullPointer;
}

TEST(CallStatusTest, OperationErrorIsThrownAsVeskError) {
  // An operation's error is a four-byte case number, here 1 for Failure, followed by its message.
  const auto status = statusWith(1, concat({{0, 0, 0, 1}, text("dictionary term cannot be empty")}));
  try {
    uniffiCheckCallStatus(status, &FfiConverterTypeVeskError::lift);
    FAIL() << "nothing thrown";
  } catch (const VeskError& e) {
    EXPECT_EQ(e.message(), "dictionary term cannot be empty");
  }
}

TEST(CallStatusTest, FailuresOfTheMachineryAreBindingErrors) {
  // Case number 2 does not exist in VeskError. With a null lifter the operation has no error type,
  // so even a code 1 is unexpected.
  EXPECT_EQ(internalErrorOf([] {
              uniffiCheckCallStatus(statusWith(1, concat({{0, 0, 0, 2}, text("x")})), &FfiConverterTypeVeskError::lift);
            }),
            Case::unexpectedEnumCase);
  EXPECT_EQ(internalErrorOf([] { uniffiCheckCallStatus(statusWith(1, text("x")), nullptr); }),
            Case::unexpectedCallError);
  EXPECT_EQ(internalErrorOf([] { uniffiCheckCallStatus(statusWith(7, {}), nullptr); }), Case::unexpectedCallStatusCode);
}

TEST(CallStatusTest, PanicCarriesItsMessageOrTheFallback) {
  try {
    // A panic message fills the whole buffer without a length in front. 0xFF is not valid UTF-8
    // and comes out as the replacement character, EF BF BD.
    uniffiCheckCallStatus(statusWith(2, {'b', 'a', 'd', 0xFF, '!'}), nullptr);
    FAIL() << "nothing thrown";
  } catch (const UniffiInternalError& e) {
    EXPECT_EQ(e.kind(), Case::corePanic);
    EXPECT_STREQ(e.what(), "bad\xEF\xBF\xBD!");
  }
  try {
    // An empty buffer has no message to show, so the fixed text takes its place.
    uniffiCheckCallStatus(statusWith(2, {}), nullptr);
    FAIL() << "nothing thrown";
  } catch (const UniffiInternalError& e) {
    EXPECT_EQ(e.kind(), Case::corePanic);
    EXPECT_STREQ(e.what(), "The core library panicked");
  }
}

TEST(CallStatusDeathTest, CancellationEndsTheProcess) {
  EXPECT_DEATH(uniffiCheckCallStatus(statusWith(3, {}), nullptr), "Cancellation not supported yet");
}

// One dictionary entry in field order: id 7 in eight bytes, the term, an alias count of zero, and
// the enabled flag as a byte of 2.
const Bytes kEntry = concat({{0, 0, 0, 0, 0, 0, 0, 7}, text("Zorb"), {0, 0, 0, 0}, {2}});

TEST(LiftingTest, ReadsRecordsAndRefusesMalformedBuffers) {
  // A boolean byte other than 0 reads as true on this side.
  const auto entries = FfiConverterSequenceTypeDictionaryEntry::lift(makeForeignBuffer(concat({{0, 0, 0, 1}, kEntry})));
  EXPECT_EQ(entries, (std::vector<DictionaryEntry>{{7, "Zorb", {}, true}}));

  // One byte is left over after the single entry the count announced, so the lift must fail rather
  // than ignore it.
  EXPECT_EQ(internalErrorOf([] {
              FfiConverterSequenceTypeDictionaryEntry::lift(makeForeignBuffer(concat({{0, 0, 0, 1}, kEntry, {0}})));
            }),
            Case::incompleteData);
  // The count announces two entries but the bytes end after one.
  EXPECT_EQ(internalErrorOf([] {
              FfiConverterSequenceTypeDictionaryEntry::lift(makeForeignBuffer(concat({{0, 0, 0, 2}, kEntry})));
            }),
            Case::bufferOverflow);
  // A count of four 0xFF bytes with nothing behind it must end in the same error as any short
  // buffer.
  EXPECT_EQ(internalErrorOf([] {
              FfiConverterSequenceString::lift(makeForeignBuffer(Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
            }),
            Case::bufferOverflow);
  // Unlike a boolean, an optional's tag is strict: 0 is absent, 1 is present, and 2 is refused.
  EXPECT_EQ(internalErrorOf([] { FfiConverterOptionString::lift(makeForeignBuffer(Bytes{2})); }),
            Case::unexpectedOptionalTag);
}

// Text that is the whole result needs no length prefix, since the buffer's own size gives it; an
// empty buffer is an empty string.
TEST(LiftingTest, TopLevelTextIsTheBufferBytes) {
  EXPECT_EQ(FfiConverterString::lift(makeForeignBuffer(Bytes{})), "");
  EXPECT_EQ(FfiConverterString::lift(makeForeignBuffer(Bytes{'h', 0xC3, 0xA9})), "h\xC3\xA9");
}

TEST(LoweringTest, WritesFieldsInOrderBigEndian) {
  ByteWriter writer;
  FfiConverterSequenceTypeMeetingSegmentInput::write({{"Ann", 5000, 6000, "hi", 0.75}, {"Bo", 1, 2, "", {}}}, writer);
  // 5000 is 0x1388 and 6000 is 0x1770, each in eight bytes. The score 0.75 is a tag of 1 and the
  // double 0x3FE8000000000000; an absent one is a lone 0. Empty text still writes its four length
  // bytes.
  const Bytes expected = concat({{0, 0, 0, 2},
                                 text("Ann"),
                                 {0, 0, 0, 0, 0, 0, 0x13, 0x88},
                                 {0, 0, 0, 0, 0, 0, 0x17, 0x70},
                                 text("hi"),
                                 {1, 0x3F, 0xE8, 0, 0, 0, 0, 0, 0},
                                 text("Bo"),
                                 {0, 0, 0, 0, 0, 0, 0, 1},
                                 {0, 0, 0, 0, 0, 0, 0, 2},
                                 text(""),
                                 {0}});
  EXPECT_EQ(writer.take(), expected);
}

TEST(VeskErrorTest, TextFormsQuoteTheMessage) {
  const auto error = VeskError::Failure("dictionary term cannot be empty");
  EXPECT_EQ(error.errorDescription(), "Vesk.VeskError.Failure(message: \"dictionary term cannot be empty\")");
  EXPECT_EQ(error.description(), "Failure(message: \"dictionary term cannot be empty\")");
  // Double quotes, single quotes, backslashes and newlines in the message must all come out
  // escaped.
  EXPECT_STREQ(VeskError::Failure("say \"hi\"\n\\ it's").what(),
               "Vesk.VeskError.Failure(message: \"say \\\"hi\\\"\\n\\\\ it\\'s\")");
}

TEST(RecordsTest, EqualRecordsHashEqually) {
  const SessionSummary a{1, "meeting", std::nullopt, "t", 4, 2, 1, "p"};
  SessionSummary b = a;
  EXPECT_EQ(std::hash<SessionSummary>{}(a), std::hash<SessionSummary>{}(b));
  // Only the project differs now. Unequal records may share a hash in general; the last check
  // shows that this field takes part in it.
  b.projectId.reset();
  EXPECT_NE(a, b);
  EXPECT_NE(std::hash<SessionSummary>{}(a), std::hash<SessionSummary>{}(b));
}

}  // namespace
}  // namespace vesk
