// A small writer of SVG and HTML elements for the checker's timeline: elements with escaped attributes
// and texts, appended to one string.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

struct TSvgAttribute {
    const char* Name;
    std::string Value;
};

// A coordinate in pixels with one decimal: "12.5".
std::string Px(double pixels);
// text with &, <, > and " as entities.
std::string Escaped(std::string_view text);

// The width in pixels of text in a sans-serif font of size pixels, estimated from classes of letters. It
// errs wide, measured against the widest common sans-serif (DejaVu Sans), so that a text placed by it fits.
double TextWidth(std::string_view text, double size);
// text as it is when it fits in width pixels, else its longest beginning that fits with "..." after it.
std::string FittedText(std::string_view text, double width, double size);

class TSvgWriter {
public:
    // <name a="v" ...>text</name>, or <name a="v" .../> without a text.
    void Element(const char* name, std::initializer_list<TSvgAttribute> attributes,
                 std::string_view text = {});
    // <name a="v" ...> whose content follows until Close.
    void Open(const char* name, std::initializer_list<TSvgAttribute> attributes = {});
    void Close(const char* name);
    // Escaped text inside the element opened last.
    void Text(std::string_view text) { FText += Escaped(text); }
    // Markup written as it is: the page's fixed head and style.
    void Raw(std::string_view markup) { FText += markup; }

    const std::string& Text() const { return FText; }

private:
    void Start(const char* name, std::initializer_list<TSvgAttribute> attributes);

    std::string FText;
};
