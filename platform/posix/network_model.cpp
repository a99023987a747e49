// The model of the IP helper's adapter list: the adapters a test chooses, laid out as GetAdaptersInfo
// lays them out, in one buffer with each record's address lists inside it.
#include "model_network.h"

#include <cstring>
#include <mutex>

namespace model {
namespace {

// When Result is not ERROR_SUCCESS, GetAdaptersInfo returns it in place of the list.
struct TNetwork {
    std::mutex Lock;
    std::vector<NetworkAdapter> Adapters;
    DWORD Result = ERROR_SUCCESS;
};

TNetwork& Network() {
    static TNetwork state;
    return state;
}

void ResetNetwork() {
    TNetwork& state = Network();
    std::lock_guard guard(state.Lock);
    state.Adapters.clear();
    state.Result = ERROR_SUCCESS;
}

// Registered at static initialisation, so model::Reset empties the adapter list and clears a
// forced result.
const bool Registered = (AddResetHook(&ResetNetwork), true);

void CopyText(char* field, std::size_t size, const std::string& text) {
    // Copies at most size-1 characters and always ends with a NUL, cutting longer text; strncpy
    // fills the rest with zeros.
    std::strncpy(field, text.c_str(), size - 1);
    field[size - 1] = '\0';
}

} // namespace

void SetNetworkAdapters(std::vector<NetworkAdapter> adapters) {
    TNetwork& state = Network();
    std::lock_guard guard(state.Lock);
    state.Adapters = std::move(adapters);
}

void SetAdaptersInfoResult(DWORD error) {
    TNetwork& state = Network();
    std::lock_guard guard(state.Lock);
    state.Result = error;
}

} // namespace model

DWORD GetAdaptersInfo(PIP_ADAPTER_INFO adapterInfo, PULONG size) {
    // Recorded before any check, with the caller's buffer size or -1 for a null size pointer, so
    // failed calls appear in the record too.
    model::Record({"GetAdaptersInfo", {size != nullptr ? static_cast<std::int64_t>(*size) : -1}, {}, {}});
    model::TNetwork& state = model::Network();
    std::lock_guard guard(state.Lock);
    if (size == nullptr)
        return ERROR_INVALID_PARAMETER;
    // A forced result takes precedence over ERROR_NO_DATA for an empty list.
    if (state.Result != ERROR_SUCCESS)
        return state.Result;
    if (state.Adapters.empty())
        return ERROR_NO_DATA;
    // One record per adapter and nothing more, since each record holds its own address lists:
    // three adapters need three times sizeof(IP_ADAPTER_INFO).
    const ULONG needed = static_cast<ULONG>(state.Adapters.size() * sizeof(IP_ADAPTER_INFO));
    // A null or short buffer gets the needed size back with ERROR_BUFFER_OVERFLOW, so a caller can
    // allocate that much and call again.
    if (adapterInfo == nullptr || *size < needed) {
        *size = needed;
        return ERROR_BUFFER_OVERFLOW;
    }
    std::memset(adapterInfo, 0, needed);
    for (std::size_t index = 0; index < state.Adapters.size(); ++index) {
        const model::NetworkAdapter& adapter = state.Adapters[index];
        IP_ADAPTER_INFO& record = adapterInfo[index];
        // Next links the records inside the caller's buffer, and the last one's Next is null.
        record.Next = index + 1 < state.Adapters.size() ? &adapterInfo[index + 1] : nullptr;
        // Numbering starts at 1: the second adapter gets index 2.
        record.ComboIndex = record.Index = static_cast<DWORD>(index + 1);
        model::CopyText(record.AdapterName, sizeof record.AdapterName, adapter.Name);
        model::CopyText(record.Description, sizeof record.Description, adapter.Name);
        record.AddressLength = 6;
        // Only the last of the six address bytes is set, and the rest stay zero from the memset,
        // so the first adapter's address ends in 01 and the second's in 02.
        record.Address[5] = static_cast<BYTE>(index + 1);
        record.Type = adapter.Type;
        // An adapter without an address or gateway shows "0.0.0.0" there, as Windows lists it.
        model::CopyText(record.IpAddressList.IpAddress.String, sizeof(IP_ADDRESS_STRING),
                        adapter.Address.empty() ? "0.0.0.0" : adapter.Address);
        model::CopyText(record.IpAddressList.IpMask.String, sizeof(IP_MASK_STRING),
                        adapter.Address.empty() ? "0.0.0.0" : "255.255.255.0");
        model::CopyText(record.GatewayList.IpAddress.String, sizeof(IP_ADDRESS_STRING),
                        adapter.Gateway.empty() ? "0.0.0.0" : adapter.Gateway);
        model::CopyText(record.GatewayList.IpMask.String, sizeof(IP_MASK_STRING),
                        adapter.Gateway.empty() ? "0.0.0.0" : "255.255.255.255");
    }
    return ERROR_SUCCESS;
}
