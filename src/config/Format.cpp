#include "config/Format.h"

std::string FormatInteger(std::int64_t value) {
    std::string text;
    AppendInteger(text, value);
    return text;
}

void AppendInteger(std::string& text, std::int64_t value) {
    // The magnitude in unsigned arithmetic: the most negative value has no positive counterpart.
    std::uint64_t magnitude =
        value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    char digits[20];
    char* first = digits + sizeof digits;
    do {
        *--first = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        text += '-';
    text.append(first, digits + sizeof digits);
}
