/*
 * Writes 64-bit integers as decimal text, builds strings from mixed text and number pieces, and
 * escapes text as JSON strings. AppendInteger is the core: FormatInteger and number pieces of
 * TTextPart go through it, and it calls Divide only while the magnitude needs more than 32 bits.
 */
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
    // The largest magnitude, 9223372036854775808 for the most negative value, has 19 digits;
    // digits are written from the end backwards.
    char digits[20];
    char* first = digits + sizeof digits;
    // Most numbers fit 32 bits, whose division is the processor's own on every target.
    while (magnitude > 0xFFFFFFFFu) {
        std::uint64_t digit = 0;
        magnitude = Divide(magnitude, 10, &digit);
        *--first = static_cast<char>('0' + digit);
    }
    auto small = static_cast<std::uint32_t>(magnitude);
    // The loop writes at least one digit, so 0 becomes "0"; 1205 writes 5, 0, 2, 1 leftward.
    do {
        *--first = static_cast<char>('0' + small % 10);
        small /= 10;
    } while (small != 0);
    if (value < 0)
        text += '-';
    text.append(first, digits + sizeof digits);
}

std::uint64_t Divide(std::uint64_t dividend, std::uint64_t divisor, std::uint64_t* remainder) {
    std::uint64_t quotient = 0;
    std::uint64_t rest = 0;
    // Restoring long division: each step shifts in the next dividend bit and subtracts the divisor
    // when the running rest reaches it, setting that quotient bit; 13 / 10 leaves quotient 1, rest
    // 3.
    for (int bit = 63; bit >= 0; --bit) {
        rest = (rest << 1) | ((dividend >> bit) & 1);
        quotient <<= 1;
        if (rest >= divisor) {
            rest -= divisor;
            quotient |= 1;
        }
    }
    if (remainder != nullptr)
        *remainder = rest;
    return quotient;
}

void TTextPart::AppendTo(std::string& text) const {
    if (FText != nullptr)
        text.append(FText, FLength != Unmeasured ? FLength : std::char_traits<char>::length(FText));
    else
        AppendInteger(text, FNumber);
}

std::string Joined(std::initializer_list<TTextPart> parts) {
    std::string text;
    for (const TTextPart& part : parts)
        part.AppendTo(text);
    return text;
}

void AppendJsonText(std::string& json, std::string_view text) {
    json += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            json += "\\\"";
            break;
        case '\\':
            json += "\\\\";
            break;
        case '\n':
            json += "\\n";
            break;
        case '\r':
            json += "\\r";
            break;
        case '\t':
            json += "\\t";
            break;
        default:
            if (byte < 0x20) {
                const char* const hex = "0123456789abcdef";
                json += "\\u00";
                json += hex[byte >> 4];
                json += hex[byte & 15];
            } else {
                json += c;
            }
        }
    }
    json += '"';
}
