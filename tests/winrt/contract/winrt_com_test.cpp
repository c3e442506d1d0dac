// The library's own COM objects (its handlers and its byte buffer) marshal as
// the Windows Runtime's own objects do: a stack that hands one from an
// apartment to another gets the same object back there, and calls it on its
// own thread.
#include "platform/winrt/winrt_com.h"

#include <gtest/gtest.h>
#include <objbase.h>

#include <functional>
#include <thread>

namespace pelorin::test {
namespace {

namespace winrt = pelorin::platform::winrt;
namespace abi = pelorin::platform::winrt::abi;

using TValueHandler = abi::ITypedEventHandler<abi::IGattCharacteristic*, abi::IGattValueChangedEventArgs*>;
using TWriteCompletion = abi::IAsyncOperationCompletedHandler<abi::GattCommunicationStatus>;

// A COM apartment entered on this thread for the object's life.
class TApartment {
   public:
    explicit TApartment(DWORD model) : FResult(CoInitializeEx(nullptr, model)) {}
    ~TApartment() {
        if (SUCCEEDED(FResult)) CoUninitialize();
    }
    HRESULT Result() const { return FResult; }

   private:
    const HRESULT FResult;
};

// Marshals `object` through CoMarshalInterface on a thread in a
// single-threaded apartment, and unmarshals it on another thread in the
// multithreaded apartment, which then runs `use(unmarshalled)`. The first
// thread stays in its apartment until the second is done.
template <class I>
void AcrossApartments(winrt::TComPtr<I> object, const std::function<void(I*)>& use) {
    std::thread sta([&] {
        TApartment apartment(COINIT_APARTMENTTHREADED);
        ASSERT_TRUE(SUCCEEDED(apartment.Result()));
        IStream* raw = nullptr;
        ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &raw), S_OK);
        auto stream = winrt::TComPtr<IStream>::Adopt(raw);
        const HRESULT marshalled = CoMarshalInterface(stream.Get(), abi::IidOf<I>(), object.Get(),
                                                      MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL);
        ASSERT_EQ(marshalled, S_OK) << "CoMarshalInterface";
        std::thread mta([&] {
            TApartment apartment(COINIT_MULTITHREADED);
            ASSERT_TRUE(SUCCEEDED(apartment.Result()));
            LARGE_INTEGER start{};
            ASSERT_EQ(stream->Seek(start, STREAM_SEEK_SET, nullptr), S_OK);
            winrt::TComPtr<I> unmarshalled;
            ASSERT_EQ(CoUnmarshalInterface(stream.Get(), abi::IidOf<I>(),
                                           reinterpret_cast<void**>(unmarshalled.Put())),
                      S_OK)
                << "CoUnmarshalInterface";
            EXPECT_EQ(unmarshalled.Get(), object.Get()) << "the object itself, not a proxy";
            use(unmarshalled.Get());
        });
        mta.join();
    });
    sta.join();
}

TEST(WindowsComObjects, AnEventHandlerMarshalledToAnotherApartmentIsCalledThereOnTheCallersThread) {
    std::thread::id called_on;
    auto handler = winrt::MakeEventHandler<abi::IGattCharacteristic*, abi::IGattValueChangedEventArgs*>(
        [&](abi::IGattCharacteristic*, abi::IGattValueChangedEventArgs*) {
            called_on = std::this_thread::get_id();
        });
    std::thread::id caller;
    AcrossApartments<TValueHandler>(handler, [&](TValueHandler* h) {
        caller = std::this_thread::get_id();
        EXPECT_EQ(h->Invoke(nullptr, nullptr), S_OK);
    });
    EXPECT_NE(caller, std::thread::id());
    EXPECT_EQ(called_on, caller);
}

TEST(WindowsComObjects, ACompletionHandlerMarshalledToAnotherApartmentIsCalledThere) {
    auto status = abi::AsyncStatus::Started;
    auto handler = winrt::MakeCom<winrt::TCompletionHandler<abi::GattCommunicationStatus>, TWriteCompletion>(
        [&](abi::AsyncStatus s) { status = s; });
    AcrossApartments<TWriteCompletion>(handler, [](TWriteCompletion* h) {
        EXPECT_EQ(h->Invoke(nullptr, abi::AsyncStatus::Completed), S_OK);
    });
    EXPECT_EQ(status, abi::AsyncStatus::Completed);
}

TEST(WindowsComObjects, AByteBufferMarshalledToAnotherApartmentKeepsItsBytes) {
    AcrossApartments<abi::IBuffer>(winrt::MakeBuffer({7, 8, 9}), [](abi::IBuffer* buffer) {
        auto bytes = winrt::BytesOf(buffer);
        EXPECT_EQ(*bytes, (std::vector<uint8_t>{7, 8, 9}));
    });
}

}  // namespace
}  // namespace pelorin::test
