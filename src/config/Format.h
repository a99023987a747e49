// Decimal text of whole numbers, for log lines, messages and section names.
#pragma once

#include <cstdint>
#include <string>

// The decimal digits of value, with a leading "-" when it is negative.
std::string FormatInteger(std::int64_t value);
// Appends the same text to text.
void AppendInteger(std::string& text, std::int64_t value);
