// Loading and unloading the library.
//
// Loading makes nothing: the process-wide platform manager is made by the
// first BLEmanager_create. While a host manager is alive, or a thread of the
// radio back end still runs, the library holds a reference on itself, so an
// unload that the host asks for too early leaves the code mapped instead of
// pulling it from under running threads. The reference is dropped by the
// BLEmanager_free that leaves no manager and no back-end thread behind.
#pragma once

namespace pelorin {

// Called by BLEmanager_create after it made a manager.
void HoldLibrary() noexcept;
// Called by BLEmanager_free after the manager is gone (and, with it the last
// one, the back end's threads have been stopped).
void ReleaseLibrary() noexcept;

}  // namespace pelorin
