// The last failure of a device or a manager, as the host reads it
// (BLEdevice_GetLastFailure, BLEmanager_GetLastFailure).
#pragma once

#include <cstdint>
#include <optional>

#include "pelorin64.h"
#include "platform/bluetooth_le.h"
#include "platform/thread_safety.h"

namespace pelorin {

// The reason that the exception being handled gives: an EBluetoothError's
// text, code and ATT error; any other exception's text. Only inside a catch.
platform::TFailureReason ReasonOfCurrentException() noexcept;

// The reason of a completion with a failure `status`: what the radio noted
// (`noted`, when it has text), else a text of the status; an Attribute
// Protocol code (1 to 255) as the status carries it, when the radio named none.
platform::TFailureReason ReasonOfStatus(platform::TFailureReason noted,
                                        platform::TBluetoothGattStatus status);

// Any thread; never raises.
class TLastFailure {
   public:
    void Note(uint64_t operation, platform::TFailureReason reason) noexcept;
    // False when nothing failed yet.
    bool CopyTo(TUE_failure_rec& out) const noexcept;

   private:
    struct TNote {
        uint64_t Operation = 0;
        platform::TFailureReason Reason;
    };
    mutable TMutex FMutex;
    std::optional<TNote> FNote GUARDED_BY(FMutex);
};

}  // namespace pelorin
