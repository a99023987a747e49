/*
 * Wraps the ANSI Windows calls the config code relies on. These cover upper-casing by code page, a
 * folder-part scan that respects double-byte characters, file existence through a directory
 * search, system error texts and full paths. The open and read failures combine the last two into
 * their message.
 */
#include "config/Win32Text.h"

#include "win32.h"

namespace {

bool IsBlank(char c) {
    // Every byte up to the space counts as blank, control characters included; SystemText trims
    // its line breaks this way.
    return static_cast<unsigned char>(c) <= 32;
}

EBrantorError FileError(const char* kind, const char* verb, const std::string& fileName, std::uint32_t code) {
    return EBrantorError(kind, std::string("Cannot ") + verb + " file \"" + FullPath(fileName) + "\". " +
                                   SystemText(code));
}

} // namespace

void UpperCase(char* text, std::size_t length) {
    // An empty text skips the call, and the length is narrowed to a DWORD.
    if (length > 0)
        CharUpperBuffA(text, static_cast<DWORD>(length));
}

std::string UpperCased(std::string_view name) {
    std::string upper(name);
    UpperCase(upper.data(), upper.size());
    return upper;
}

std::size_t FolderPartLength(std::string_view path, std::string_view separators) {
    // Scanned from the front: in a double-byte code page a "\\" byte may be the second half of a
    // character.
    std::size_t length = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (separators.find(path[i]) != std::string_view::npos)
            length = i + 1;
        else if (IsDBCSLeadByte(static_cast<BYTE>(path[i])))
            ++i;
    }
    return length;
}

bool FileExists(const std::string& fileName) {
    // The directory search also reads < > and " as wildcards; no real file name holds any of them.
    if (fileName.empty() || fileName.find_first_of("*?<>\"") != std::string::npos)
        return false;
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(fileName.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return false;
    FindClose(find);
    // A found folder is reported as not existing.
    return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::string SystemText(std::uint32_t code) {
    char buffer[256];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                  0, buffer, sizeof buffer, nullptr);
    // FormatMessageA returns 0 on failure. A length that fills the whole buffer is dropped as not
    // fitting, so both cases give an empty text.
    std::string text(buffer, length < sizeof buffer ? length : 0);
    while (!text.empty() && (IsBlank(text.back()) || text.back() == '.'))
        text.pop_back();
    return text;
}

std::string FullPath(const std::string& fileName) {
    std::string path(MAX_PATH, '\0');
    DWORD length = GetFullPathNameA(fileName.c_str(), static_cast<DWORD>(path.size()), path.data(), nullptr);
    // When the buffer is too small, GetFullPathNameA returns the size it needs, counting the
    // terminating null. For 300, the string grows to 300 and the second call returns 299.
    if (length >= path.size()) {
        path.resize(length);
        length = GetFullPathNameA(fileName.c_str(), static_cast<DWORD>(path.size()), path.data(), nullptr);
    }
    // The call may have failed, or the path may have grown between the two calls; either way the
    // name is returned as it was given.
    if (length == 0 || length >= path.size())
        return fileName;
    path.resize(length);
    return path;
}

EBrantorError FileOpenError(const std::string& fileName, std::uint32_t errorCode) {
    return FileError("EFOpenError", "open", fileName, errorCode);
}

EBrantorError FileReadError(const std::string& fileName, std::uint32_t errorCode) {
    return FileError("EReadError", "read", fileName, errorCode);
}
