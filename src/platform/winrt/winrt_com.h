// COM plumbing of the Windows back end: reference-counted pointers, the COM
// objects of our own (every event and completion handler, and a byte
// buffer), HSTRING text, activation, and the wait for an asynchronous
// operation.
//
// Threads. Every object made here is agile (it answers IAgileObject, and
// IMarshal through the free-threaded marshaler): the Windows Runtime may
// call a handler on any thread, on several at once, and possibly before the
// add_X or put_Completed that registered it has returned. A handler therefore takes no lock that its
// registrar could hold across the registration, and none is held here across put_Completed. Blocking waits
// (Await) run only on the library's own threads, which are in the process's multithreaded apartment
// (winrt_manager.h).
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/bluetooth_le.h"
#include "platform/winrt/winrt_abi.h"

namespace pelorin::platform::winrt {

// Raises EBluetoothError naming `what` and the result when `hr` failed.
void Check(HRESULT hr, const char* what);

template <class T>
class TComPtr {
   public:
    TComPtr() = default;
    TComPtr(std::nullptr_t) {}
    TComPtr(const TComPtr& other) : FPtr(other.FPtr) {
        if (FPtr) FPtr->AddRef();
    }
    TComPtr(TComPtr&& other) noexcept : FPtr(std::exchange(other.FPtr, nullptr)) {}
    TComPtr& operator=(TComPtr other) noexcept {
        std::swap(FPtr, other.FPtr);
        return *this;
    }
    ~TComPtr() { Reset(); }

    // Takes over the reference that `p` carries.
    static TComPtr Adopt(T* p) {
        TComPtr r;
        r.FPtr = p;
        return r;
    }
    // Takes a reference of its own on `p`.
    static TComPtr Share(T* p) {
        if (p) p->AddRef();
        return Adopt(p);
    }

    T* operator->() const { return FPtr; }
    T* Get() const { return FPtr; }
    explicit operator bool() const { return FPtr != nullptr; }
    // For an out argument: releases what is held first.
    T** Put() {
        Reset();
        return &FPtr;
    }
    void Reset() {
        if (auto* p = std::exchange(FPtr, nullptr)) p->Release();
    }

    // QueryInterface; null when the object does not have the interface.
    template <class U>
    TComPtr<U> As() const {
        TComPtr<U> r;
        if (FPtr) FPtr->QueryInterface(abi::IidOf<U>(), reinterpret_cast<void**>(r.Put()));
        return r;
    }

   private:
    T* FPtr = nullptr;
};

// A COM object of our own that implements `TInterfaces` (the first one also
// answers IUnknown, IAgileObject and, when it is inspectable, IInspectable).
// Like the Windows Runtime's own objects it aggregates the free-threaded
// marshaler, made at the first query for IMarshal: marshalled to another
// apartment (CoMarshalInterface), it unmarshals there as itself, and is
// called directly on the caller's thread.
template <class... TInterfaces>
class TComObject : public TInterfaces... {
    using TFirst = std::tuple_element_t<0, std::tuple<TInterfaces...>>;

   public:
    TComObject() = default;
    TComObject(const TComObject&) = delete;
    TComObject& operator=(const TComObject&) = delete;
    virtual ~TComObject() {
        if (auto* marshaler = FMarshaler.load()) marshaler->Release();
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (Same(iid, IID_IMarshal)) return QueryMarshaler(iid, object);
        if (Same(iid, abi::IidOf<IUnknown>()) || Same(iid, abi::IidOf<abi::IAgileObject>()) ||
            (std::is_base_of_v<IInspectable, TFirst> && Same(iid, abi::IidOf<IInspectable>()))) {
            *object = static_cast<TFirst*>(this);
        } else {
            ((Same(iid, abi::IidOf<TInterfaces>()) && (*object = static_cast<TInterfaces*>(this))) || ...);
        }
        if (*object == nullptr) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++FReferences; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --FReferences;
        if (left == 0) delete this;
        return left;
    }

   private:
    static bool Same(const GUID& a, const GUID& b) {
        return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
               std::equal(a.Data4, a.Data4 + 8, b.Data4);
    }

    // The aggregated marshaler's answer; it counts its references on this
    // object. Two threads that make one at once keep the first.
    HRESULT QueryMarshaler(REFIID iid, void** object) {
        IUnknown* marshaler = FMarshaler.load();
        if (marshaler == nullptr) {
            IUnknown* made = nullptr;
            const HRESULT hr = CoCreateFreeThreadedMarshaler(static_cast<TFirst*>(this), &made);
            if (FAILED(hr)) return hr;
            if (FMarshaler.compare_exchange_strong(marshaler, made)) {
                marshaler = made;
            } else {
                made->Release();
            }
        }
        return marshaler->QueryInterface(iid, object);
    }

    std::atomic<ULONG> FReferences{1};
    std::atomic<IUnknown*> FMarshaler{nullptr};  // the marshaler's own (inner) IUnknown, once made
};

// A new object of our own, its first reference held by the result.
template <class TObject, class TInterface, class... TArgs>
TComPtr<TInterface> MakeCom(TArgs&&... args) {
    return TComPtr<TInterface>::Adopt(new TObject(std::forward<TArgs>(args)...));
}

// ITypedEventHandler<TSender, TArgs> calling `fn(sender, args)`; what `fn`
// throws is dropped.
template <class TSender, class TArgs>
class TEventHandler final : public TComObject<abi::ITypedEventHandler<TSender, TArgs>> {
   public:
    using TFn = std::function<void(TSender, TArgs)>;
    explicit TEventHandler(TFn fn) : FFn(std::move(fn)) {}
    HRESULT STDMETHODCALLTYPE Invoke(TSender sender, TArgs args) override {
        try {
            FFn(sender, args);
        } catch (...) {
        }
        return S_OK;
    }

   private:
    const TFn FFn;
};

template <class TSender, class TArgs>
TComPtr<abi::ITypedEventHandler<TSender, TArgs>> MakeEventHandler(std::function<void(TSender, TArgs)> fn) {
    return MakeCom<TEventHandler<TSender, TArgs>, abi::ITypedEventHandler<TSender, TArgs>>(std::move(fn));
}

// IAsyncOperationCompletedHandler<T> calling `fn(status)`.
template <class T>
class TCompletionHandler final : public TComObject<abi::IAsyncOperationCompletedHandler<T>> {
   public:
    using TFn = std::function<void(abi::AsyncStatus)>;
    explicit TCompletionHandler(TFn fn) : FFn(std::move(fn)) {}
    HRESULT STDMETHODCALLTYPE Invoke(abi::IAsyncOperation<T>*, abi::AsyncStatus status) override {
        try {
            FFn(status);
        } catch (...) {
        }
        return S_OK;
    }

   private:
    const TFn FFn;
};

// An IBuffer of our own over a copy of some bytes, with IBufferByteAccess.
class TByteBuffer final : public TComObject<abi::IBuffer, abi::IBufferByteAccess> {
   public:
    explicit TByteBuffer(std::vector<uint8_t> bytes)
        : FBytes(std::move(bytes)), FLength(UINT32(FBytes.size())) {}

    HRESULT STDMETHODCALLTYPE GetIids(ULONG* count, IID** iids) override;
    HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* name) override;
    HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel* level) override;
    HRESULT STDMETHODCALLTYPE get_Capacity(UINT32* value) override;
    HRESULT STDMETHODCALLTYPE get_Length(UINT32* value) override;
    HRESULT STDMETHODCALLTYPE put_Length(UINT32 value) override;
    HRESULT STDMETHODCALLTYPE Buffer(BYTE** value) override;

   private:
    std::vector<uint8_t> FBytes;
    std::atomic<UINT32> FLength;
};

// A buffer holding a copy of `bytes`.
TComPtr<abi::IBuffer> MakeBuffer(const std::vector<uint8_t>& bytes);
// A copy of a buffer's bytes (empty for null).
TBytes BytesOf(abi::IBuffer* buffer);

// An owned HSTRING.
class THString {
   public:
    THString() = default;
    explicit THString(const std::u16string& text);
    THString(const THString&) = delete;
    THString& operator=(const THString&) = delete;
    ~THString();
    HSTRING Get() const { return FValue; }
    HSTRING* Put();

   private:
    HSTRING FValue = nullptr;
};

TText TextOf(HSTRING value);

// RoGetActivationFactory for `class_name`, asking for interface I; raises
// when the class is not registered (no Bluetooth stack).
void* ActivationFactoryRaw(const char16_t* class_name, const IID& iid);
template <class I>
TComPtr<I> ActivationFactory(const char16_t* class_name) {
    return TComPtr<I>::Adopt(static_cast<I*>(ActivationFactoryRaw(class_name, abi::IidOf<I>())));
}
// A new object of the runtime class `class_name`, through its activation
// factory; raises when the class is not registered.
TComPtr<IInspectable> ActivateInstance(const char16_t* class_name);

// How long a wait for one operation lasts before it is canceled.
inline constexpr std::chrono::seconds OperationDeadline{60};

// What a wait for one operation shares with its completion handler.
struct TAwaitState;
std::shared_ptr<TAwaitState> NewAwaitState();
void Completed(TAwaitState& state, abi::AsyncStatus status);
// Waits on this thread until the operation `op` (registered with the state's
// handler by `registered`, the result of put_Completed) completes; raises
// when it failed, was canceled or outlived OperationDeadline.
void WaitForCompletion(TAwaitState& state, IInspectable* op, HRESULT registered, const char* what);

// Waits on this thread until `op` completes, then answers GetResults: for an
// interface result, a pointer whose reference the caller takes over.
template <class T>
T Await(const TComPtr<abi::IAsyncOperation<T>>& op, const char* what) {
    if (!op) throw EBluetoothError(std::string(what) + ": no operation");
    auto state = NewAwaitState();
    auto handler = MakeCom<TCompletionHandler<T>, abi::IAsyncOperationCompletedHandler<T>>(
        [state](abi::AsyncStatus status) { Completed(*state, status); });
    const HRESULT registered = op->put_Completed(handler.Get());  // the handler may run inside this call
    WaitForCompletion(*state, op.Get(), registered, what);
    T result{};
    Check(op->GetResults(&result), what);
    return result;
}

template <class T>
TComPtr<T> AwaitObject(const TComPtr<abi::IAsyncOperation<T*>>& op, const char* what) {
    return TComPtr<T>::Adopt(Await(op, what));
}

}  // namespace pelorin::platform::winrt
