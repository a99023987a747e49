// The model of the registry calls: a tree of keys with typed values, handles that must be closed,
// and failures chosen per key.
#include "model_registry.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace model {
namespace {

constexpr LONG BadPathName = 161; // ERROR_BAD_PATHNAME
constexpr ULONG_PTR FirstHandle = 0x6E000000;

// Lowers each byte with std::tolower; every map key goes through it, so names match regardless of
// case.
std::string Lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Lookups use lower-case keys while Name and each value's stored name keep the spelling first
// written; ValueOrder and ChildOrder hold lower-case names in creation order, which enumeration
// follows.
struct Key {
    std::string Name;                                                    // as first written
    std::map<std::string, std::pair<std::string, RegistryValue>> Values; // lower-case name -> (name, value)
    std::map<std::string, std::unique_ptr<Key>> Children;                // lower-case name -> key
    std::vector<std::string> ValueOrder;
    std::vector<std::string> ChildOrder;
};

// Access is the desired mask given when the key was opened or created, and the value calls check
// it.
struct OpenKey {
    std::vector<std::string> Path; // root name first, as written
    REGSAM Access;
};

// Handles maps each handle given out to its key; CreateFailures and SetFailures map normalised
// paths to the error that create and open, or set and delete, return there.
struct RegistryState {
    std::mutex Lock;
    std::map<std::string, std::unique_ptr<Key>> Roots;
    std::map<HKEY, OpenKey> Handles;
    std::map<std::string, LONG> CreateFailures; // lower-case full path -> error
    std::map<std::string, LONG> SetFailures;
    ULONG_PTR NextHandle = FirstHandle;
};

RegistryState& Registry() {
    static RegistryState state;
    return state;
}

// NextHandle restarts, so handle values repeat from one test to the next.
void ResetRegistry() {
    RegistryState& state = Registry();
    std::lock_guard guard(state.Lock);
    state.Roots.clear();
    state.Handles.clear();
    state.CreateFailures.clear();
    state.SetFailures.clear();
    state.NextHandle = FirstHandle;
}

[[maybe_unused]] const bool Registered = (AddResetHook(&ResetRegistry), true);

std::optional<std::string> RootName(HKEY key) {
    if (key == HKEY_CLASSES_ROOT)
        return "HKEY_CLASSES_ROOT";
    if (key == HKEY_CURRENT_USER)
        return "HKEY_CURRENT_USER";
    if (key == HKEY_LOCAL_MACHINE)
        return "HKEY_LOCAL_MACHINE";
    return std::nullopt;
}

bool IsRootName(const std::string& name) {
    const std::string lower = Lower(name);
    return lower == "hkey_classes_root" || lower == "hkey_current_user" || lower == "hkey_local_machine";
}

// Splits at "\" and drops empty parts, as a trailing backslash is allowed.
std::vector<std::string> Split(const std::string& path) {
    // For example "Software\\Foo\" gives Software and Foo, and an empty path gives no parts.
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '\\') {
            if (!part.empty())
                parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty())
        parts.push_back(part);
    return parts;
}

std::string Join(const std::vector<std::string>& parts) {
    std::string path;
    for (const std::string& part : parts)
        path += (path.empty() ? "" : "\\") + part;
    return path;
}

// The key at parts (root name first); created with its parents when create is set, else null when absent.
Key* Find(RegistryState& state, const std::vector<std::string>& parts, bool create, bool* created = nullptr) {
    if (parts.empty() || !IsRootName(parts[0]))
        return nullptr;
    // A root is made on first mention even when create is false, so each of the three root names
    // is always found.
    auto& root = state.Roots[Lower(parts[0])];
    if (!root)
        root = std::make_unique<Key>(Key{parts[0], {}, {}, {}, {}});
    Key* key = root.get();
    for (std::size_t i = 1; i < parts.size(); ++i) {
        auto child = key->Children.find(Lower(parts[i]));
        if (child == key->Children.end()) {
            if (!create)
                return nullptr;
            // created is set only for new subkeys, never for a root.
            key->ChildOrder.push_back(Lower(parts[i]));
            child =
                key->Children.emplace(Lower(parts[i]), std::make_unique<Key>(Key{parts[i], {}, {}, {}, {}}))
                    .first;
            if (created != nullptr)
                *created = true;
        }
        key = child->second.get();
    }
    return key;
}

// Overwriting keeps the first-written name and the value's place in ValueOrder; only a new name is
// appended.
void Store(Key& key, const std::string& valueName, RegistryValue value) {
    const std::string lower = Lower(valueName);
    auto existing = key.Values.find(lower);
    if (existing == key.Values.end()) {
        key.ValueOrder.push_back(lower);
        key.Values.emplace(lower, std::make_pair(valueName, std::move(value)));
    } else {
        existing->second.second = std::move(value);
    }
}

// The open key or predefined root a handle names.
std::optional<OpenKey> Resolve(RegistryState& state, HKEY key) {
    if (std::optional<std::string> root = RootName(key))
        return OpenKey{{*root}, KEY_READ | KEY_WRITE};
    auto open = state.Handles.find(key);
    if (open == state.Handles.end())
        return std::nullopt;
    return open->second;
}

std::string Text(LPCSTR text) {
    return text != nullptr ? std::string(text) : std::string();
}

// The full path of subKey under an open key or root, or the error of creating or opening it.
LONG SubKeyPath(RegistryState& state, HKEY key, LPCSTR subKey, REGSAM desired,
                std::vector<std::string>& path) {
    std::optional<OpenKey> parent = Resolve(state, key);
    if (!parent)
        return ERROR_INVALID_HANDLE;
    const std::string sub = Text(subKey);
    // A subkey starting with a backslash is refused; an empty or null subkey names the parent key
    // itself.
    if (!sub.empty() && sub[0] == '\\')
        return BadPathName;
    // The parent's path plus the subkey parts, then possibly redirected: HKEY_LOCAL_MACHINE with
    // "Software\Foo" and KEY_WOW64_32KEY becomes HKEY_LOCAL_MACHINE\Software\WOW6432Node\Foo,
    // while a path already naming WOW6432Node is left as it is.
    path = parent->Path;
    for (std::string& part : Split(sub))
        path.push_back(std::move(part));
    // This host is 64-bit Windows to a 64-bit program: the 32-bit view of the machine's software keys
    // lies under WOW6432Node, where Windows keeps what 32-bit programs write there.
    if ((desired & KEY_WOW64_32KEY) != 0 && path.size() >= 2 && Lower(path[0]) == "hkey_local_machine" &&
        Lower(path[1]) == "software" && (path.size() < 3 || Lower(path[2]) != "wow6432node"))
        path.insert(path.begin() + 2, "WOW6432Node");
    // Failures are looked up on the final, redirected path, and both RegCreateKeyExA and
    // RegOpenKeyExA go through here.
    auto failure = state.CreateFailures.find(Lower(Join(path)));
    return failure != state.CreateFailures.end() ? failure->second : ERROR_SUCCESS;
}

// Copies data out as the query calls do: the size always, the bytes when they fit.
LONG CopyData(const std::vector<unsigned char>& data, LPBYTE out, LPDWORD size) {
    // A data buffer without a size to check it against is refused.
    if (out != nullptr && size == nullptr)
        return ERROR_INVALID_PARAMETER;
    if (size == nullptr)
        return ERROR_SUCCESS;
    // Six bytes with room 4 set *size to 6 and return ERROR_MORE_DATA with nothing copied; a null
    // out just reports the size.
    const DWORD room = *size;
    *size = static_cast<DWORD>(data.size());
    if (out == nullptr)
        return ERROR_SUCCESS;
    if (room < data.size())
        return ERROR_MORE_DATA;
    std::copy(data.begin(), data.end(), out);
    return ERROR_SUCCESS;
}

// The handle as a number for the call record.
std::int64_t Value(const void* handle) {
    return static_cast<std::int64_t>(reinterpret_cast<ULONG_PTR>(handle));
}

} // namespace

bool RegistryKeyExists(const std::string& path) {
    RegistryState& state = Registry();
    std::lock_guard guard(state.Lock);
    // A root name alone always counts as existing, as Find makes roots on demand.
    return Find(state, Split(path), false) != nullptr;
}

std::vector<std::string> RegistrySubkeys(const std::string& path) {
    RegistryState& state = Registry();
    std::lock_guard guard(state.Lock);
    std::vector<std::string> names;
    if (Key* key = Find(state, Split(path), false))
        for (const std::string& lower : key->ChildOrder)
            names.push_back(key->Children.at(lower)->Name);
    return names;
}

std::vector<std::string> RegistryValueNames(const std::string& path) {
    RegistryState& state = Registry();
    std::lock_guard guard(state.Lock);
    std::vector<std::string> names;
    if (Key* key = Find(state, Split(path), false))
        for (const std::string& lower : key->ValueOrder)
            names.push_back(key->Values.at(lower).first);
    return names;
}

std::optional<RegistryValue> GetRegistryValue(const std::string& path, const std::string& valueName) {
    RegistryState& state = Registry();
    std::lock_guard guard(state.Lock);
    Key* key = Find(state, Split(path), false);
    if (key == nullptr)
        return std::nullopt;
    auto value = key->Values.find(Lower(valueName));
    if (value == key->Values.end())
        return std::nullopt;
    return value->second.second;
}

void SetRegistryValue(const std::string& path, const std::string& valueName, RegistryValue value) {
    RegistryState& state = Registry();
    std::lock_guard guard(state.Lock);
    // Missing keys along the path are created; a path not starting with a root name throws.
    Key* key = Find(state, Split(path), true);
    if (key == nullptr)
        throw std::invalid_argument("not a registry path: " + path);
    Store(*key, valueName, std::move(value));
}

std::string RegistryText(const RegistryValue& value) {
    // The text up to the first NUL, or all of the data when there is none.
    auto end = std::find(value.Data.begin(), value.Data.end(), '\0');
    return std::string(value.Data.begin(), end);
}

void FailRegistryCreate(const std::string& path, LONG error) {
    RegistryState& state = Registry();
    std::lock_guard guard(state.Lock);
    // Normalised the same way as the lookup in SubKeyPath, so "hkey_local_machine\software\" and
    // "HKEY_LOCAL_MACHINE\Software" name the same failure.
    state.CreateFailures[Lower(Join(Split(path)))] = error;
}

void FailRegistrySet(const std::string& path, LONG error) {
    RegistryState& state = Registry();
    std::lock_guard guard(state.Lock);
    state.SetFailures[Lower(Join(Split(path)))] = error;
}

std::vector<std::string> OpenRegistryKeys() {
    RegistryState& state = Registry();
    std::lock_guard guard(state.Lock);
    // Only handles not yet closed, in handle order; roots never appear.
    std::vector<std::string> paths;
    for (const auto& [handle, open] : state.Handles)
        paths.push_back(Join(open.Path));
    return paths;
}

} // namespace model

LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR className, DWORD options, REGSAM desired,
                     LPSECURITY_ATTRIBUTES attributes, PHKEY result, LPDWORD disposition) {
    (void)attributes;
    // Recorded before any check, so failing calls appear in the record too.
    model::Record({"RegCreateKeyExA",
                   {model::Value(key), reserved, options, desired},
                   {model::Text(subKey), model::Text(className)},
                   {}});
    model::RegistryState& state = model::Registry();
    std::lock_guard guard(state.Lock);
    if (result == nullptr)
        return ERROR_INVALID_PARAMETER;
    std::vector<std::string> path;
    if (const LONG error = model::SubKeyPath(state, key, subKey, desired, path); error != ERROR_SUCCESS)
        return error;

    bool created = false;
    // Once SubKeyPath passes, creation always succeeds; created tells whether any key on the path
    // was new.
    model::Find(state, path, true, &created);
    // Every call returns a new handle, even for a key that is already open, and each one must be
    // closed.
    const HKEY handle = reinterpret_cast<HKEY>(state.NextHandle++);
    // The redirected path is stored, so later calls on this handle stay in the 32-bit view.
    state.Handles[handle] = model::OpenKey{path, desired};
    *result = handle;
    if (disposition != nullptr)
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD size) {
    model::Call call{
        "RegSetValueExA", {model::Value(key), reserved, type, size}, {model::Text(valueName)}, {}};
    // The bytes are recorded only when data is given.
    if (data != nullptr)
        call.Bytes.assign(data, data + size);
    model::Record(std::move(call));
    model::RegistryState& state = model::Registry();
    std::lock_guard guard(state.Lock);
    std::optional<model::OpenKey> open = model::Resolve(state, key);
    if (!open)
        return ERROR_INVALID_HANDLE;
    // Checked against the access the handle was opened with, not against the key.
    if ((open->Access & KEY_SET_VALUE) == 0)
        return ERROR_ACCESS_DENIED;
    if (data == nullptr && size != 0)
        return ERROR_INVALID_PARAMETER;
    // A set failure applies to the key the handle names.
    auto failure = state.SetFailures.find(model::Lower(model::Join(open->Path)));
    if (failure != state.SetFailures.end())
        return failure->second;
    model::Key* target = model::Find(state, open->Path, true);
    // A new value keeps the name as the caller spelt it; null data with size 0 stores an empty
    // value.
    model::Store(*target, model::Text(valueName),
                 model::RegistryValue{type, std::vector<unsigned char>(data, data + size)});
    return ERROR_SUCCESS;
}

LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM desired, PHKEY result) {
    model::Record({"RegOpenKeyExA", {model::Value(key), options, desired}, {model::Text(subKey)}, {}});
    model::RegistryState& state = model::Registry();
    std::lock_guard guard(state.Lock);
    if (result == nullptr)
        return ERROR_INVALID_PARAMETER;
    std::vector<std::string> path;
    if (const LONG error = model::SubKeyPath(state, key, subKey, desired, path); error != ERROR_SUCCESS)
        return error;
    // Unlike creating, opening never makes a key.
    if (model::Find(state, path, false) == nullptr)
        return ERROR_FILE_NOT_FOUND;
    const HKEY handle = reinterpret_cast<HKEY>(state.NextHandle++);
    state.Handles[handle] = model::OpenKey{path, desired};
    *result = handle;
    return ERROR_SUCCESS;
}

LONG RegDeleteValueA(HKEY key, LPCSTR valueName) {
    model::Record({"RegDeleteValueA", {model::Value(key)}, {model::Text(valueName)}, {}});
    model::RegistryState& state = model::Registry();
    std::lock_guard guard(state.Lock);
    std::optional<model::OpenKey> open = model::Resolve(state, key);
    if (!open)
        return ERROR_INVALID_HANDLE;
    if ((open->Access & KEY_SET_VALUE) == 0)
        return ERROR_ACCESS_DENIED;
    // Deleting counts as setting, so a set failure chosen for the key blocks it too.
    auto failure = state.SetFailures.find(model::Lower(model::Join(open->Path)));
    if (failure != state.SetFailures.end())
        return failure->second;
    model::Key* target = model::Find(state, open->Path, false);
    const std::string lower = model::Lower(model::Text(valueName));
    // A missing key or a missing value both give ERROR_FILE_NOT_FOUND.
    if (target == nullptr || target->Values.erase(lower) == 0)
        return ERROR_FILE_NOT_FOUND;
    // Also removed from ValueOrder, so later values move down one index in enumeration.
    std::erase(target->ValueOrder, lower);
    return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
    model::Record({"RegCloseKey", {model::Value(key)}, {}, {}});
    if (model::RootName(key))
        return ERROR_SUCCESS; // closing a predefined key is allowed and does nothing
    model::RegistryState& state = model::Registry();
    std::lock_guard guard(state.Lock);
    // A handle closed twice fails the second time.
    return state.Handles.erase(key) != 0 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size) {
    model::Record({"RegQueryValueExA", {model::Value(key)}, {model::Text(valueName)}, {}});
    model::RegistryState& state = model::Registry();
    std::lock_guard guard(state.Lock);
    // reserved must be null.
    if (reserved != nullptr)
        return ERROR_INVALID_PARAMETER;
    std::optional<model::OpenKey> open = model::Resolve(state, key);
    if (!open)
        return ERROR_INVALID_HANDLE;
    if ((open->Access & KEY_QUERY_VALUE) == 0)
        return ERROR_ACCESS_DENIED;
    model::Key* target = model::Find(state, open->Path, false);
    if (target == nullptr)
        return ERROR_FILE_NOT_FOUND;
    auto value = target->Values.find(model::Lower(model::Text(valueName)));
    if (value == target->Values.end())
        return ERROR_FILE_NOT_FOUND;
    // The type is written even when the data then turn out not to fit.
    if (type != nullptr)
        *type = value->second.second.Type;
    return model::CopyData(value->second.second.Data, data, size);
}

LONG RegEnumValueA(HKEY key, DWORD index, LPSTR valueName, LPDWORD valueNameSize, LPDWORD reserved,
                   LPDWORD type, LPBYTE data, LPDWORD dataSize) {
    model::Record({"RegEnumValueA", {model::Value(key), index}, {}, {}});
    model::RegistryState& state = model::Registry();
    std::lock_guard guard(state.Lock);
    if (reserved != nullptr || valueName == nullptr || valueNameSize == nullptr)
        return ERROR_INVALID_PARAMETER;
    std::optional<model::OpenKey> open = model::Resolve(state, key);
    if (!open)
        return ERROR_INVALID_HANDLE;
    if ((open->Access & KEY_QUERY_VALUE) == 0)
        return ERROR_ACCESS_DENIED;
    model::Key* target = model::Find(state, open->Path, false);
    // Indices follow ValueOrder, the order of creation; an index past the end ends the
    // enumeration.
    if (target == nullptr || index >= target->ValueOrder.size())
        return ERROR_NO_MORE_ITEMS;
    const auto& [name, value] = target->Values.at(target->ValueOrder[index]);
    // The buffer must hold the name and its NUL, so a five-letter name needs a size of at least 6;
    // a short buffer leaves *valueNameSize unchanged, while on success it becomes the length
    // without the NUL.
    if (*valueNameSize <= name.size())
        return ERROR_MORE_DATA;
    std::copy(name.begin(), name.end(), valueName);
    valueName[name.size()] = '\0';
    *valueNameSize = static_cast<DWORD>(name.size());
    if (type != nullptr)
        *type = value.Type;
    return model::CopyData(value.Data, data, dataSize);
}
