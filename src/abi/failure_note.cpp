/*
 * Builds failure reasons from a caught exception or a completion status, and keeps the latest one
 * for the host to fetch. TLastFailure holds a single note under its mutex: Note replaces it whole,
 * and CopyTo turns its UTF-8 text into the UTF-16 of the host's record.
 */
#include "abi/failure_note.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>

#include "platform/platform_text.h"

namespace pelorin {

platform::TFailureReason ReasonOfCurrentException() noexcept {
    platform::TFailureReason reason;
    try {
        try {
            // Rethrows the exception being handled so the handlers below can sort it by type. With
            // none in flight this ends in std::terminate, which the outer catch cannot stop.
            throw;
        } catch (const platform::EBluetoothError& e) {
            reason.Text = e.what();
            reason.Code = e.Code;
            reason.AttError = e.AttError;
        } catch (const std::exception& e) {
            reason.Text = e.what();
        } catch (...) {
            reason.Text = "the operation failed";
        }
    } catch (...) {
        // No memory for the text: the reason stays empty.
    }
    return reason;
}

platform::TFailureReason ReasonOfStatus(platform::TFailureReason noted,
                                        platform::TBluetoothGattStatus status) {
    // Status 5 gives AttError 5 and "ATT error 0x05"; 257 is outside the range and gives "the
    // request failed".
    const bool att = status >= 1 && status <= 255;
    if (noted.AttError == 0 && att) noted.AttError = uint8_t(status);
    if (noted.Text.empty()) {
        char text[48];
        if (att)
            std::snprintf(text, sizeof text, "the device answered ATT error 0x%02X", unsigned(status));
        else
            std::snprintf(text, sizeof text, "the request failed");
        noted.Text = text;
    }
    return noted;
}

void TLastFailure::Note(uint64_t operation, platform::TFailureReason reason) noexcept {
    try {
        TLock lock(FMutex);
        // If the lock or the move raises, the failure is swallowed, as Note is noexcept.
        FNote = TNote{operation, std::move(reason)};
    } catch (...) {
    }
}

bool TLastFailure::CopyTo(TUE_failure_rec& out) const noexcept {
    try {
        TNote note;
        {
            TLock lock(FMutex);
            if (!FNote) return false;
            // Copied under the lock, so the text conversion below runs without holding up Note.
            note = *FNote;
        }
        TUE_failure_rec rec = {};
        rec.Operation = note.Operation;
        rec.Code = note.Reason.Code;
        rec.AttError = note.Reason.AttError;
        const platform::TText text = platform::Utf8ToText(note.Reason.Text);
        // The cut counts code units, and leaves no lone high surrogate at its end.
        size_t n = std::min<size_t>(text.size(), PELORIN_FAILURE_TEXT - 1);
        if (n > 0 && n < text.size() && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
        std::memcpy(rec.Text, text.data(), n * sizeof(char16_t));
        // The only write to `out`: when the result is false, the host's record is unchanged.
        std::memcpy(&out, &rec, sizeof rec);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace pelorin
