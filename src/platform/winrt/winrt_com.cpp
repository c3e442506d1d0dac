/*
 * Turns COM conventions into ones the rest of the back end can use: failed results become
 * EBluetoothError, bytes and text cross over as IBuffer and HSTRING, and runtime classes are
 * reached by name. A blocking wait is built on a small shared state: the completion handler
 * records the final status in it through Completed, and WaitForCompletion sleeps on it until then
 * or until the deadline. The state has to exist before put_Completed, because the handler may run
 * inside that call.
 */
#include "platform/winrt/winrt_com.h"

#include <roapi.h>
#include <winstring.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace pelorin::platform::winrt {

// Success codes other than S_OK, such as S_FALSE, pass as well. For 0x80070005 the text ends in
// "failed (0x80070005)" and the error carries the result as the signed number -2147024891.
void Check(HRESULT hr, const char* what) {
    if (SUCCEEDED(hr)) return;
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(hr));
    throw EBluetoothError(std::string(what) + " failed (" + code + ")", int64_t(hr), 0);
}

// --- TByteBuffer: called on any thread

HRESULT TByteBuffer::GetIids(ULONG* count, IID** iids) {
    if (count == nullptr || iids == nullptr) return E_POINTER;
    *count = 0;
    *iids = nullptr;
    return S_OK;
}

HRESULT TByteBuffer::GetRuntimeClassName(HSTRING* name) {
    if (name == nullptr) return E_POINTER;
    static const wchar_t class_name[] = L"Windows.Storage.Streams.Buffer";
    // std::size counts the terminating zero, which the length of an HSTRING leaves out: 31
    // elements give 30.
    return WindowsCreateString(class_name, UINT32(std::size(class_name) - 1), name);
}

HRESULT TByteBuffer::GetTrustLevel(TrustLevel* level) {
    if (level == nullptr) return E_POINTER;
    *level = BaseTrust;
    return S_OK;
}

HRESULT TByteBuffer::get_Capacity(UINT32* value) {
    if (value == nullptr) return E_POINTER;
    *value = UINT32(FBytes.size());
    return S_OK;
}

HRESULT TByteBuffer::get_Length(UINT32* value) {
    if (value == nullptr) return E_POINTER;
    *value = FLength.load();
    return S_OK;
}

HRESULT TByteBuffer::put_Length(UINT32 value) {
    if (value > FBytes.size()) return E_INVALIDARG;
    FLength.store(value);
    return S_OK;
}

// Hands out the storage itself, not a copy. FBytes is not resized after construction, so the
// pointer holds for as long as the caller keeps a reference to the buffer.
HRESULT TByteBuffer::Buffer(BYTE** value) {
    if (value == nullptr) return E_POINTER;
    *value = FBytes.data();
    return S_OK;
}

TComPtr<abi::IBuffer> MakeBuffer(const std::vector<uint8_t>& bytes) {
    return MakeCom<TByteBuffer, abi::IBuffer>(bytes);
}

TBytes BytesOf(abi::IBuffer* buffer) {
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    if (buffer == nullptr) return bytes;
    UINT32 length = 0;
    Check(buffer->get_Length(&length), "IBuffer.get_Length");
    auto access = TComPtr<abi::IBuffer>::Share(buffer).As<abi::IBufferByteAccess>();
    if (!access) throw EBluetoothError("the value's buffer has no byte access");
    BYTE* data = nullptr;
    Check(access->Buffer(&data), "IBufferByteAccess.Buffer");
    if (data != nullptr && length > 0) bytes->assign(data, data + length);
    return bytes;
}

// --- text

THString::THString(const std::u16string& text) {
    Check(WindowsCreateString(reinterpret_cast<const wchar_t*>(text.c_str()), UINT32(text.size()), &FValue),
          "WindowsCreateString");
}

THString::~THString() {
    if (FValue != nullptr) WindowsDeleteString(FValue);
}

HSTRING* THString::Put() {
    // The field is nulled before the callee gets its address, so a call that fails without writing
    // leaves nothing for the destructor to delete twice.
    if (FValue != nullptr) WindowsDeleteString(std::exchange(FValue, nullptr));
    return &FValue;
}

TText TextOf(HSTRING value) {
    if (value == nullptr) return {};
    UINT32 length = 0;
    const wchar_t* raw = WindowsGetStringRawBuffer(value, &length);
    if (raw == nullptr) return {};
    return TText(reinterpret_cast<const char16_t*>(raw), length);
}

// --- activation

void* ActivationFactoryRaw(const char16_t* class_name, const IID& iid) {
    THString name(class_name);
    void* factory = nullptr;
    Check(RoGetActivationFactory(name.Get(), iid, &factory), "RoGetActivationFactory");
    if (factory == nullptr) throw EBluetoothError("RoGetActivationFactory answered no factory");
    return factory;
}

TComPtr<IInspectable> ActivateInstance(const char16_t* class_name) {
    auto factory = ActivationFactory<abi::IActivationFactory>(class_name);
    TComPtr<IInspectable> instance;
    Check(factory->ActivateInstance(instance.Put()), "IActivationFactory.ActivateInstance");
    if (!instance) throw EBluetoothError("IActivationFactory.ActivateInstance answered no object");
    return instance;
}

// --- waiting for an operation

struct TAwaitState {
    std::mutex Mutex;
    std::condition_variable Done;
    bool Finished = false;
    abi::AsyncStatus Status = abi::AsyncStatus::Started;
};

std::shared_ptr<TAwaitState> NewAwaitState() {
    return std::make_shared<TAwaitState>();
}

void Completed(TAwaitState& state, abi::AsyncStatus status) {
    {
        std::lock_guard lock(state.Mutex);
        state.Finished = true;
        state.Status = status;
    }
    state.Done.notify_all();
}

void WaitForCompletion(TAwaitState& state, IInspectable* op, HRESULT registered, const char* what) {
    Check(registered, what);
    const auto info = TComPtr<IInspectable>::Share(op).As<abi::IAsyncInfo>();
    bool finished;
    abi::AsyncStatus status;
    {
        std::unique_lock lock(state.Mutex);
        // The predicate is tested before sleeping, so a completion that came first is not missed,
        // and a spurious wake-up goes back to waiting.
        finished = state.Done.wait_for(lock, OperationDeadline, [&] { return state.Finished; });
        status = state.Status;
    }
    if (!finished) {
        // The completion may still arrive after this. The handler owns a share of the state, so it
        // then writes to live memory.
        if (info) info->Cancel();
        throw EBluetoothError(std::string(what) + ": no answer in time");
    }
    if (status == abi::AsyncStatus::Completed) return;
    HRESULT error = E_FAIL;
    if (info) info->get_ErrorCode(&error);
    if (status == abi::AsyncStatus::Canceled) throw EBluetoothError(std::string(what) + " was canceled");
    // The operation did not complete here, so a success code in `error` is replaced by E_FAIL;
    // otherwise Check would return and the caller would go on to GetResults.
    Check(FAILED(error) ? error : E_FAIL, what);
}

}  // namespace pelorin::platform::winrt
