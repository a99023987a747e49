// The file path of the definition reader and the task list: the bytes written to a file, read back
// whole, and the tasks loaded from it as the launcher loads them. The in-memory target
// (definition_fuzzer.cpp) checks the parsing itself; this one is slower by a write per input.
#include "DefinitionReference.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <unistd.h>

namespace {

// One file per fuzzing process, removed at exit; never destroyed, so the exit handler can still use it.
const std::string& DefinitionFileName() {
    static const std::string* name = [] {
        const auto path = std::filesystem::temp_directory_path() /
                          ("brantor-fuzz-" + FormatInteger(static_cast<long>(getpid())) + ".sdf");
        auto* text = new std::string(path.string());
        std::atexit([] { std::remove(DefinitionFileName().c_str()); });
        return text;
    }();
    return *name;
}

void WriteDefinitionFile(std::string_view bytes) {
    std::FILE* file = std::fopen(DefinitionFileName().c_str(), "wb");
    CHECK(file != nullptr);
    CHECK(std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size());
    CHECK(std::fclose(file) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string& fileName = DefinitionFileName();
    WriteDefinitionFile(bytes);
    {
        const TDefinitionReader fromFile(fileName);
        CHECK(fromFile.Bytes() == bytes);
    }
    const TStartupTaskList list(fileName);
    reference::CheckLoadedList(list, reference::Read(bytes), fileName);
    return 0;
}
