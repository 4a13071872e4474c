#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// Rewrites the numbers of Mandarin text (dates, clock times, money, percentages,
// fractions, decimals, integers) as Chinese number words, so that every character can be
// looked up in the pinyin dictionaries. Two is always 二, zero always 零. Pure functions.
namespace corvane::MandarinNumberNormalizer {

// Fourteen rules in order: full dates (2024年3月5日, 2024-03-05), year-month, years read digit
// by digit (2024年 → 二零二四年), clock times (12:30:45 → 十二点三十分四十五秒), ¥ $ € £
// amounts, percentages (12.5% → 百分之十二点五), fractions (3/4 → 四分之三), decimals and
// integers. A minus sign before a number is read 负 (-5 负五, 气温-5度, -5% 负百分之五) where
// nothing numeric or Latin stands before it (3-5 and A-5 keep their hyphen). Digit runs
// that count by where they stand are read as numbers: after 第 (第01名 第一名), one or two
// digits before a date or time unit (3月05日 三月五日), any before a measure word or a
// currency (共10000000000元 共一百亿元). Other runs that name rather than count are read
// digit by digit: a leading zero (007 零零七) or eleven digits starting with 1
// (13800138000, a mobile number). Digits of any script read as
// their ASCII counterparts (１２.５% 百分之十二点五, as 12.5%). Text that no rule matches
// comes back unchanged; a run of digits too long for a signed 64-bit integer stays as
// written (in ASCII digits).
std::string normalize(std::string_view text);

// The Chinese reading of an integer: 10 → 十, 110 → 一百一十, 1005 → 一千零五,
// 100001000 → 一亿零一千, -3 → 负三. Numbers of more than sixteen digits are read digit by
// digit. A zero is spoken wherever digits are skipped inside the number, also where a
// whole four-digit group is zero.
std::string cardinal(std::int64_t value);

// A number with an optional decimal point: 3.14 → 三点一四, 3.0 → 三, .5 → 点五.
std::string decimal(std::string_view text);

// Digit by digit: every decimal digit of any script becomes its word, "-" 负, "." 点; other
// characters are dropped.
std::string digitString(std::string_view text);

}  // namespace corvane::MandarinNumberNormalizer
