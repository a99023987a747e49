// Decimal text of whole numbers, for log lines, messages and section names, and texts built of pieces.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

// The decimal digits of value, with a leading "-" when it is negative.
std::string FormatInteger(std::int64_t value);
// Appends the same text to text.
void AppendInteger(std::string& text, std::int64_t value);

// dividend / divisor, the rest in remainder when it is given; divisor must be from 1 to 2^63. Long
// division in shifts: on a 32-bit target every `/` or `%` of 64-bit numbers brings the runtime's wide
// division routines (2.5 KB) into the program, for the handful of places that need one.
std::uint64_t Divide(std::uint64_t dividend, std::uint64_t divisor, std::uint64_t* remainder = nullptr);

// One piece of a text that Joined builds: a text, or a whole number in decimal. A line listed in pieces
// makes one string; one added up with `+` makes a temporary string, and code to free it, at every `+`.
class TTextPart {
public:
    // Measured only when appended: call sites stay two stores long.
    TTextPart(const char* text) : FText(text), FLength(Unmeasured) {}
    TTextPart(std::string_view text) : FText(text.data()), FLength(text.size()) {}
    // Any other text that reads as a string_view: std::string, a task's texts.
    template <typename T>
    requires(std::is_convertible_v<const T&, std::string_view> &&
             !std::is_convertible_v<const T&, const char*> && !std::same_as<T, std::string_view>)
        TTextPart(const T& text)
        : TTextPart(std::string_view(text)) {}
    // Characters and truth values are no numbers to write.
    template <std::integral T>
    requires(!std::same_as<T, char> && !std::same_as<T, bool>) TTextPart(T number)
        : FText(nullptr), FLength(0), FNumber(static_cast<std::int64_t>(number)) {}

    void AppendTo(std::string& text) const;

private:
    static constexpr std::size_t Unmeasured = static_cast<std::size_t>(-1);
    const char* FText; // null for a number
    std::size_t FLength;
    std::int64_t FNumber; // read only for a number
};

// The parts one after the other: Joined({"Retry ", tries, " of ", retries}) is "Retry 1 of 3".
std::string Joined(std::initializer_list<TTextPart> parts);

// Appends text as a JSON string, quotes included: `"` and `\` escaped, control characters as \n, \r, \t
// or \u00XX. Bytes above 127 pass unchanged: the JSON stays in the code page of its texts, as the log
// and the definition file do (a \u00XX for them would name the Latin-1 character, another one in most
// code pages, and every character of a UTF-8 code page). Appending, not returning: the run report is
// built in one string.
void AppendJsonText(std::string& json, std::string_view text);
