#include "check/SvgWriter.h"

#include "config/Format.h"

#include <cmath>

std::string Px(double pixels) {
    const auto tenths = static_cast<std::int64_t>(std::llround(pixels * 10));
    const std::int64_t whole = tenths / 10;
    const std::int64_t rest = tenths % 10;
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
