// Splits arbitrary command lines with ParamStr and checks each argument against a plain statement of the
// rule: arguments are separated by characters with the codes 1 to 32; a double quote opens a stretch,
// closed by the next double quote or the end of the line, inside which such characters belong to the
// argument; the quotes themselves are dropped; an empty pair of quotes where an argument would begin is
// skipped. The line ends at its first 0 byte, as the text of the real command line does.
#include "FuzzCheck.h"
#include "launcher/CommandLine.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool Separates(char c) {
    return static_cast<unsigned char>(c) >= 1 && static_cast<unsigned char>(c) <= 32;
}

// All arguments at once, in one pass: between arguments, or inside one (quoted or not).
std::vector<std::string> Arguments(std::string_view line) {
    line = line.substr(0, line.find('\0'));
    std::vector<std::string> arguments;
    std::optional<std::string> current;
    bool quoted = false;
    for (std::size_t at = 0; at < line.size(); ++at) {
        const char c = line[at];
        if (!current) {
            if (Separates(c))
                continue;
            if (c == '"' && at + 1 < line.size() && line[at + 1] == '"') {
                ++at;
                continue;
            }
            current.emplace();
        }
        if (c == '"') {
            quoted = !quoted;
        } else if (Separates(c) && !quoted) {
            arguments.push_back(std::move(*current));
            current.reset();
        } else {
            current->push_back(c);
        }
    }
    if (current)
        arguments.push_back(std::move(*current));
    return arguments;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> expected = Arguments(line);
    const auto count = static_cast<int>(expected.size());
    // Each call splits from the start: the ends, the first few and one index the input chooses.
    std::vector<int> indexes = {-1, 0, 1, 2, count - 1, count, count + 1};
    if (size > 0)
        indexes.push_back(data[0] % (count + 2));
    for (int index : indexes) {
        const std::string argument = ParamStr(line, index);
        CHECK(argument == (index >= 0 && index < count ? expected[index] : std::string()));
    }
    return 0;
}
