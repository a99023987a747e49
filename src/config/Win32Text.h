// The program's failure type and the texts it asks Windows for: error texts, full paths, whether a file
// exists, and the upper case that names of a definition file compare by.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

// A failure that ends the program with the "Application Error" box; Kind() names its sort. Not a
// std::runtime_error: that class keeps its text in a string type of its own, whose code the static
// Windows programs would carry only for this.
class EBrantorError : public std::exception {
public:
    EBrantorError(const char* kind, std::string message) : FKind(kind), FMessage(std::move(message)) {}
    const char* Kind() const noexcept { return FKind; }
    const char* what() const noexcept override { return FMessage.c_str(); }

private:
    const char* FKind;
    std::string FMessage;
};

// Upper-cases length bytes at text in place by the system's 8-bit code page, as names of a definition
// file compare; the one upper-casing of the program.
void UpperCase(char* text, std::size_t length);
// A copy of name, upper-cased as UpperCase does.
std::string UpperCased(std::string_view name);
// The length of a path's folder part: up to and including its last separator ("\\" and ":" unless
// separators says otherwise); 0 without one. A byte that is the second of a double-byte character of the
// system's code page separates nothing.
std::size_t FolderPartLength(std::string_view path, std::string_view separators = "\\:");

// True when a file, not a folder, exists under exactly this name. A name holding a wildcard of the
// directory search (* ? < > ") never exists: the search would report any file the pattern matches.
bool FileExists(const std::string& fileName);

// The system's text for a Win32 error code (a 256-byte buffer), without its trailing blanks, control
// characters and full stops; empty when the system has none or it does not fit.
std::string SystemText(std::uint32_t code);
// The full path of a file name as Windows makes it; the name itself when that fails.
std::string FullPath(const std::string& fileName);

// The reader's open failure for this file and Win32 error code: kind "EFOpenError", message
// `Cannot open file "<full path>". <system text without its final full stop>`.
EBrantorError FileOpenError(const std::string& fileName, std::uint32_t errorCode);
// The reader's failure to read a file it opened: kind "EReadError", message
// `Cannot read file "<full path>". <system text without its final full stop>`.
EBrantorError FileReadError(const std::string& fileName, std::uint32_t errorCode);
