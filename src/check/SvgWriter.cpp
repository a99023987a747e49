/*
 * Builds SVG and HTML markup as text. Px and Escaped turn numbers and strings into attribute and
 * content text, and TextWidth and FittedText estimate and trim the widths of labels. TSvgWriter
 * appends elements to one string. Start writes a tag's name and escaped attributes but leaves the
 * tag open, so Element, Open and Close each finish it their own way.
 */
#include "check/SvgWriter.h"

#include "config/Format.h"

#include <cmath>

std::string Px(double pixels) {
    // Rounds to tenths once, then splits the result: 12.46 gives 125, so 12 and 5, which makes
    // "12.5". -1.25 rounds away from zero to -13, which makes "-1.3".
    const auto tenths = static_cast<std::int64_t>(std::llround(pixels * 10));
    const std::int64_t whole = tenths / 10;
    const std::int64_t rest = tenths % 10;
    // Between -1 and 0 the whole part is 0 and has no sign, so "-0" is written by hand: -0.3
    // becomes "-0" plus ".3".
    std::string text = tenths < 0 && whole == 0 ? "-0" : FormatInteger(whole);
    if (rest != 0)
        text += "." + FormatInteger(rest < 0 ? -rest : rest);
    return text;
}

std::string Escaped(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        default:
            // Control characters are no markup: a tab of a command line shows as a space.
            escaped += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
        }
    }
    return escaped;
}

namespace {

// The most of an em that a letter takes in the common sans-serif fonts, by its class.
double LetterEms(char c) {
    const auto among = [c](std::string_view letters) { return letters.find(c) != std::string_view::npos; };
    if (among(" !'(),-./:;I[\\]`fijlrt|"))
        return 0.42;
    if (among("%@MWm"))
        return 1.0;
    // Capitals, the wide signs, and the accented letters of the page's code page.
    if ((c >= 'A' && c <= 'Z') || among("#&+<=>~w") || static_cast<unsigned char>(c) >= 0x80)
        return 0.85;
    return 0.65;
}

} // namespace

double TextWidth(std::string_view text, double size) {
    double ems = 0;
    for (const char c : text)
        ems += LetterEms(c);
    return ems * size;
}

std::string FittedText(std::string_view text, double width, double size) {
    // A text that fits comes back unchanged. Otherwise one more letter is tried at a time, with
    // the "..." measured too, until the next letter would pass width. If not even "..." fits,
    // length stays 0 and the result is "..." alone.
    if (TextWidth(text, size) <= width)
        return std::string(text);
    std::size_t length = 0;
    while (length < text.size() && TextWidth(std::string(text.substr(0, length + 1)) + "...", size) <= width)
        ++length;
    return std::string(text.substr(0, length)) + "...";
}

void TSvgWriter::Start(const char* name, std::initializer_list<TSvgAttribute> attributes) {
    FText += '<';
    FText += name;
    for (const TSvgAttribute& attribute : attributes) {
        FText += ' ';
        FText += attribute.Name;
        FText += "=\"";
        FText += Escaped(attribute.Value);
        FText += '"';
    }
}

void TSvgWriter::Element(const char* name, std::initializer_list<TSvgAttribute> attributes,
                         std::string_view text) {
    Start(name, attributes);
    // An empty text gives a self-closing element, so Element never writes an element with empty
    // content.
    if (text.empty()) {
        FText += "/>";
        return;
    }
    FText += '>';
    FText += Escaped(text);
    Close(name);
}

void TSvgWriter::Open(const char* name, std::initializer_list<TSvgAttribute> attributes) {
    Start(name, attributes);
    FText += '>';
}

void TSvgWriter::Close(const char* name) {
    FText += "</";
    FText += name;
    FText += ">\n";
}
