// Loading and unloading the library, and the radio's life between them.
//
// Loading makes nothing: the process-wide platform manager is made by the
// first BLEmanager_create. The radio's life has one owner: the count of host
// managers, under one lock. The create that raises it from zero takes a
// reference of the library on itself; the free that brings it back to zero
// stops the radio's threads (Quiesce) under that same lock, so no create, and
// with it no start, can come in between, and drops the reference once no
// radio thread is left. While a host manager is alive, or a radio thread
// still runs, an unload that the host asks for too early so leaves the code
// mapped instead of pulling it from under running threads.
#pragma once

namespace pelorin {

// BLEmanager_create, before it makes a manager: counts one more.
void AcquireRadio() noexcept;
// BLEmanager_free after the manager is gone, and BLEmanager_create when it
// made none: counts one less; the last one stops the radio's threads.
void ReleaseRadio() noexcept;

}  // namespace pelorin
