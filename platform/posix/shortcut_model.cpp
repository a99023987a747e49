// The model of the shell's special folders and of its shortcut object (IShellLinkA with IPersistFile).
#include "model_shell.h"

#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

const CLSID CLSID_ShellLink = {0x00021401, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IShellLinkA = {0x000214EE, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IPersistFile = {0x0000010B, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

namespace model {
namespace {

// First line of every shortcut file that Save writes; Load rejects files that begin with anything
// else.
constexpr const char* ShortcutMagic = "BrantorModelShortcut";

struct FolderState {
    std::mutex Lock;
    // Windows paths keyed by folder number, filled only through SetFolderPath.
    std::map<int, std::string> Paths;
};

FolderState& Folders() {
    static FolderState state;
    return state;
}

// ComCount is CoInitialize calls minus CoUninitialize calls over all threads, and LinkCount the
// number of ShellLink objects alive. The reset hook below clears the folder paths and ComCount but
// leaves LinkCount as it is.
std::atomic<int> ComCount{0};
std::atomic<int> LinkCount{0};

[[maybe_unused]] const bool Registered = (AddResetHook([] {
                                              FolderState& state = Folders();
                                              std::lock_guard guard(state.Lock);
                                              state.Paths.clear();
                                              ComCount = 0;
                                          }),
                                          true);

bool SameId(const GUID& a, const GUID& b) {
    // Compares identifiers byte by byte.
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

// Copies text into a buffer of size characters, cut to fit as the shell does.
void CopyOut(const std::string& text, LPSTR buffer, int size) {
    if (buffer == nullptr || size <= 0)
        return;
    // Keeps room for the terminator: with size 5, "abcdefg" comes out as "abcd".
    const std::size_t length = std::min(text.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}

std::string Narrow(LPCOLESTR wide) {
    std::string text;
    // Each wide unit is cut to its low byte, so only characters below 256 come through unchanged;
    // a null name gives an empty string.
    for (; wide != nullptr && *wide != 0; ++wide)
        text += static_cast<char>(*wide);
    return text;
}

// One object stands behind both interfaces and shares one reference count, which starts at 1 for
// its creator.
class ShellLink final : public IShellLinkA, public IPersistFile {
public:
    ShellLink() { ++LinkCount; }
    ~ShellLink() { --LinkCount; }

    HRESULT QueryInterface(REFIID id, void** object) override {
        if (object == nullptr)
            return E_INVALIDARG;
        if (SameId(id, IID_IShellLinkA))
            *object = static_cast<IShellLinkA*>(this);
        else if (SameId(id, IID_IPersistFile))
            *object = static_cast<IPersistFile*>(this);
        else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        // Success hands the caller a reference of its own, which it must release.
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++FReferences; }
    ULONG Release() override {
        // The count is read into a local before the object may delete itself, so nothing is read
        // from a freed object.
        const ULONG left = --FReferences;
        if (left == 0)
            delete this;
        return left;
    }

    HRESULT GetPath(LPSTR file, int size, WIN32_FIND_DATAA* findData, DWORD) override {
        record("GetPath", FPath);
        if (findData != nullptr)
            *findData = {};
        CopyOut(FPath, file, size);
        // An empty path reports S_FALSE, after still writing an empty string into the buffer.
        return FPath.empty() ? S_FALSE : S_OK;
    }
    HRESULT GetWorkingDirectory(LPSTR dir, int size) override {
        CopyOut(FDirectory, dir, size);
        return S_OK;
    }
    HRESULT GetArguments(LPSTR args, int size) override {
        CopyOut(FArguments, args, size);
        return S_OK;
    }
    HRESULT GetShowCmd(int* showCmd) override {
        if (showCmd == nullptr)
            return E_INVALIDARG;
        *showCmd = FShowCmd;
        return S_OK;
    }
    HRESULT SetPath(LPCSTR file) override { return set(FPath, file); }
    HRESULT SetWorkingDirectory(LPCSTR dir) override { return set(FDirectory, dir); }
    HRESULT SetArguments(LPCSTR args) override { return set(FArguments, args); }
    HRESULT SetShowCmd(int showCmd) override {
        FShowCmd = showCmd;
        return S_OK;
    }

    HRESULT Load(LPCOLESTR fileName, DWORD) override {
        const std::string path = Narrow(fileName);
        record("Load", path);
        std::ifstream file(HostPath(path), std::ios::binary);
        if (!file)
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        std::string magic, show;
        // The file holds five lines: marker, path, arguments, directory and show command. Any
        // missing line gives E_FAIL, with lines already read still replacing the fields.
        if (!std::getline(file, magic) || magic != ShortcutMagic || !std::getline(file, FPath) ||
            !std::getline(file, FArguments) || !std::getline(file, FDirectory) || !std::getline(file, show))
            return E_FAIL;
        // A show line that is not a number yields 0.
        FShowCmd = std::atoi(show.c_str());
        return S_OK;
    }
    HRESULT Save(LPCOLESTR fileName, BOOL) override {
        // Writes over any existing file, in the same five-line order that Load reads.
        std::ofstream file(HostPath(Narrow(fileName)), std::ios::binary | std::ios::trunc);
        file << ShortcutMagic << '\n'
             << FPath << '\n'
             << FArguments << '\n'
             << FDirectory << '\n'
             << FShowCmd << '\n';
        return file ? S_OK : E_FAIL;
    }

private:
    static HRESULT set(std::string& field, LPCSTR text) {
        // A null text fails and leaves the field as it was.
        if (text == nullptr)
            return E_INVALIDARG;
        field = text;
        return S_OK;
    }
    static void record(const char* method, const std::string& text) {
        Record({std::string("IShellLinkA::") + method, {}, {text}, {}});
    }

    ULONG FReferences = 1;
    std::string FPath;
    std::string FArguments;
    std::string FDirectory;
    int FShowCmd = SW_SHOWNORMAL;
};

} // namespace

void SetFolderPath(int csidl, std::optional<std::string> windowsPath) {
    FolderState& state = Folders();
    std::lock_guard guard(state.Lock);
    if (windowsPath)
        state.Paths[csidl] = *windowsPath;
    else
        state.Paths.erase(csidl);
}

int ComInitializeCount() {
    return ComCount;
}

int LiveShellLinkCount() {
    return LinkCount;
}

} // namespace model

HRESULT CoInitialize(LPVOID) {
    // S_FALSE when this thread had it already, which still needs its own CoUninitialize.
    return model::ComCount++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
    --model::ComCount;
}

HRESULT CoCreateInstance(REFCLSID id, IUnknown* outer, DWORD, REFIID interfaceId, LPVOID* object) {
    if (object == nullptr)
        return E_INVALIDARG;
    *object = nullptr;
    // Checked after the out pointer is cleared, so every failure below leaves it null.
    if (model::ComCount <= 0)
        return static_cast<HRESULT>(0x800401F0); // CO_E_NOTINITIALIZED
    if (outer != nullptr || !model::SameId(id, CLSID_ShellLink))
        return static_cast<HRESULT>(0x80040154); // REGDB_E_CLASSNOTREG
    // The new object holds one reference and a successful QueryInterface adds a second; the
    // Release below drops the first. On success the caller holds the only reference, and on
    // failure that Release deletes the object.
    auto* link = new model::ShellLink;
    const HRESULT result = static_cast<IShellLinkA*>(link)->QueryInterface(interfaceId, object);
    static_cast<IShellLinkA*>(link)->Release();
    return result;
}

int MultiByteToWideChar(UINT, DWORD, LPCSTR text, int length, LPWSTR wide, int wideLength) {
    if (text == nullptr)
        return 0;
    // A negative length counts the terminator too: "ab" with -1 gives 3.
    const int count = length < 0 ? static_cast<int>(std::strlen(text)) + 1 : length;
    // A zero output length only asks for the needed count and writes nothing.
    if (wideLength == 0)
        return count;
    if (wide == nullptr || wideLength < count) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    for (int at = 0; at < count; ++at)
        wide[at] = static_cast<WCHAR>(static_cast<unsigned char>(text[at]));
    return count;
}

HRESULT SHGetFolderPathA(HWND, int folder, HANDLE, DWORD, LPSTR path) {
    model::Record({"SHGetFolderPathA", {folder}, {}, {}});
    model::FolderState& state = model::Folders();
    std::lock_guard guard(state.Lock);
    auto found = state.Paths.find(folder);
    // An unknown folder or a null buffer fails, and the call is recorded either way.
    if (path == nullptr || found == state.Paths.end())
        return E_FAIL;
    // The path is cut to fit MAX_PATH characters with its terminator.
    model::CopyOut(found->second, path, MAX_PATH);
    return S_OK;
}
