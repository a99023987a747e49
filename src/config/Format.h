// Decimal text of whole numbers, for log lines, messages and section names.
#pragma once

#include <cstdint>
#include <string>

// The decimal digits of value, with a leading "-" when it is negative.
std::string FormatInteger(std::int64_t value);
// Appends the same text to text.
void AppendInteger(std::string& text, std::int64_t value);

// dividend / divisor, the rest in remainder when it is given; divisor must be from 1 to 2^63. Long
// division in shifts: on a 32-bit target every `/` or `%` of 64-bit numbers brings the runtime's wide
// division routines (2.5 KB) into the program, for the handful of places that need one.
std::uint64_t Divide(std::uint64_t dividend, std::uint64_t divisor, std::uint64_t* remainder = nullptr);
