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

class TSvgWriter {
public:
    // <name a="v" ...>text</name>, or <name a="v" .../> without a text.
    void Element(const char* name, std::initializer_list<TSvgAttribute> attributes,
                 std::string_view text = {});
    // <name a="v" ...> whose content follows until Close.
    void Open(const char* name, std::initializer_list<TSvgAttribute> attributes = {});
    void Close(const char* name);
    // Markup written as it is: the page's fixed head and style.
    void Raw(std::string_view markup) { FText += markup; }

    const std::string& Text() const { return FText; }

private:
    void Start(const char* name, std::initializer_list<TSvgAttribute> attributes);

    std::string FText;
};
