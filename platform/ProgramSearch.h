// Where CreateProcessA looks for the program of a command line when it is given no application name: the
// one rule for the model, which starts what it finds, and for BrantorCheck, which warns when nothing is
// found. Host-neutral: the caller says which folders there are and which files exist.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The names CreateProcessA tries, in its order: the text inside the quotes of a quoted program, else the
// text up to each blank in turn, so that "C:\Program Files\a b.exe" unquoted tries "C:\Program" first.
inline std::vector<std::string> ProgramNames(std::string_view commandLine) {
    std::vector<std::string> names;
    if (!commandLine.empty() && commandLine[0] == '"') {
        const std::size_t close = commandLine.find('"', 1);
        names.emplace_back(commandLine.substr(1, close == std::string_view::npos ? close : close - 1));
        return names;
    }
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    for (std::size_t at = 1; at <= commandLine.size(); ++at)
        if ((at == commandLine.size() || blank(commandLine[at])) && !blank(commandLine[at - 1]))
            names.emplace_back(commandLine.substr(0, at));
    return names;
}

// A name with a folder or drive part is taken as it stands (a relative one from the current folder); a bare
// name is looked for in each of `folders`: the application's folder, the current folder, the system folders
// and those of PATH, in that order. ".exe" is appended to a name whose last part has no extension, and
// where `bareNameToo` the name is then tried as it stands (a file that process creation opens when the
// search fails, and the host's own programs, which have none). Returns the first path that `exists` accepts.
inline std::optional<std::string> SearchProgram(std::string_view commandLine,
                                                const std::vector<std::string>& folders,
                                                const std::function<bool(const std::string&)>& exists,
                                                bool bareNameToo) {
    for (const std::string& name : ProgramNames(commandLine)) {
        if (name.empty())
            continue;
        const std::size_t lastPart = name.find_last_of("\\/:");
        const bool hasFolder = lastPart != std::string::npos;
        const bool hasExtension = name.find('.', hasFolder ? lastPart + 1 : 0) != std::string::npos;
        std::vector<std::string> paths;
        if (hasFolder)
            paths.push_back(name);
        else
            for (const std::string& folder : folders)
                paths.push_back(folder.empty() || folder.back() == '\\' ? folder + name
                                                                        : folder + "\\" + name);
        for (const std::string& path : paths) {
            if (exists(hasExtension ? path : path + ".exe"))
                return hasExtension ? path : path + ".exe";
            if (!hasExtension && bareNameToo && exists(path))
                return path;
        }
    }
    return std::nullopt;
}

// True for a name that ends in a program's extension (.exe .com .bat .cmd), in any case.
inline bool EndsAsProgram(std::string_view name) {
    if (name.size() < 4 || name[name.size() - 4] != '.')
        return false;
    char extension[3];
    for (std::size_t at = 0; at < 3; ++at) {
        const char c = name[name.size() - 3 + at];
        extension[at] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    }
    const std::string_view ending(extension, 3);
    return ending == "exe" || ending == "com" || ending == "bat" || ending == "cmd";
}

// An unquoted command line whose program path holds blanks: Windows tries the text up to each blank in
// turn ("C:\Program Files\Tool\tool.exe /min" runs C:\Program.exe if that exists), so a file planted at
// an earlier candidate runs instead.
struct TAmbiguousProgram {
    std::string Program; // the candidate meant, as written
    bool Exists = false; // whether `exists` found it
    std::vector<std::string>
        Earlier; // what Windows tries before it, in its order, ".exe" added as it adds it
};

// The program meant is the first candidate that ends in a program's extension (.exe .com .bat .cmd),
// else the first that exists; nothing when the line is quoted, has no blank in front of that program, or
// names none.
// A template rather than a std::function: the launcher calls it too.
template <typename Exists>
std::optional<TAmbiguousProgram> AmbiguousProgram(std::string_view commandLine, const Exists& exists) {
    if (!commandLine.empty() && commandLine[0] == '"')
        return std::nullopt;
    const std::vector<std::string> names = ProgramNames(commandLine);
    auto hasExtension = [](const std::string& name) {
        const std::size_t lastPart = name.find_last_of("\\/:");
        return name.find('.', lastPart == std::string::npos ? 0 : lastPart + 1) != std::string::npos;
    };
    auto tried = [&](const std::string& name) { return hasExtension(name) ? name : name + ".exe"; };
    std::size_t meant = names.size();
    for (std::size_t at = 0; at < names.size() && meant == names.size(); ++at)
        if (EndsAsProgram(names[at]))
            meant = at;
    for (std::size_t at = 0; at < names.size() && meant == names.size(); ++at)
        if (exists(tried(names[at])))
            meant = at;
    if (meant == 0 || meant == names.size())
        return std::nullopt;
    TAmbiguousProgram found{names[meant], exists(tried(names[meant])), {}};
    for (std::size_t at = 0; at < meant; ++at)
        found.Earlier.push_back(tried(names[at]));
    return found;
}
