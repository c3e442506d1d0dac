// Loads a Pelorin64 library by file name at run time, as a host does, and
// resolves its exported functions. The virtual radio's control functions are
// optional: a real-radio library has none.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "pelorin64.h"
#include "pelorin64_sim.h"

namespace pelorin::tool {

// The 22 functions every library exports.
#define PELORIN_TOOL_API(X)                  \
    X(BLEmanager_create)                     \
    X(BLEmanager_free)                       \
    X(BLEmanager_AssignOnNewDeviceFound)     \
    X(BLEmanager_AssignOnDiscoveryEnd)       \
    X(BLEmanager_StartDiscoveryLive)         \
    X(BLEmanager_StartDiscoveryInBackground) \
    X(BLEmanager_StopDiscovery)              \
    X(BLEdevice_AssignOnConnect)             \
    X(BLEdevice_AssignOnDisconnect)          \
    X(BLEdevice_AssignOnServicesDiscovered)  \
    X(BLEdevice_AssignOnRead)                \
    X(BLEdevice_AssignOnNotify)              \
    X(BLEdevice_AssignOnWrite)               \
    X(BLEdevice_AssignOnSubscribe)           \
    X(BLEdevice_AssignOnUnsubscribe)         \
    X(BLEdevice_Connect)                     \
    X(BLEdevice_Disconnect)                  \
    X(BLEdevice_IsConnected)                 \
    X(BLEdevice_Read)                        \
    X(BLEdevice_Write)                       \
    X(BLEdevice_Subscribe)                   \
    X(BLEdevice_Unsubscribe)

// Extension exports the tool uses when the library has them.
#define PELORIN_TOOL_EXT_API(X)          \
    X(BLEmanager_AssignOnAdvertisement)  \
    X(BLEdevice_AssignOnDescriptorRead)  \
    X(BLEdevice_AssignOnDescriptorWrite) \
    X(BLEdevice_GetDescriptors)          \
    X(BLEdevice_ReadDescriptor)          \
    X(BLEdevice_WriteDescriptor)         \
    X(BLEdevice_GetMTU)                  \
    X(BLEdevice_WriteWithoutResponse)    \
    X(BLEdevice_WriteWithResponse)       \
    X(BLEmanager_SetServiceFilter)

// The virtual radio's control functions the tool uses.
#define PELORIN_TOOL_SIM_API(X)     \
    X(PelorinSim_LoadDemoWorld)     \
    X(PelorinSim_SetAdapterPresent) \
    X(PelorinSim_InjectFault)       \
    X(PelorinSim_IsLinked)          \
    X(PelorinSim_IsSubscribed)      \
    X(PelorinSim_Notify)            \
    X(PelorinSim_LoadWorldFile)     \
    X(PelorinSim_LastError)

struct TPelorinApi {
#define PELORIN_TOOL_MEMBER(name) decltype(&::name) name = nullptr;
    PELORIN_TOOL_API(PELORIN_TOOL_MEMBER)
    PELORIN_TOOL_EXT_API(PELORIN_TOOL_MEMBER)
    PELORIN_TOOL_SIM_API(PELORIN_TOOL_MEMBER)
#undef PELORIN_TOOL_MEMBER

    // True when the library lists and reads descriptors.
    bool HasDescriptors() const {
        return BLEdevice_AssignOnDescriptorRead && BLEdevice_AssignOnDescriptorWrite &&
               BLEdevice_GetDescriptors && BLEdevice_ReadDescriptor && BLEdevice_WriteDescriptor;
    }

    // True when the library is the virtual radio (it has the control functions).
    bool IsVirtualRadio() const {
        return PelorinSim_LoadDemoWorld && PelorinSim_SetAdapterPresent && PelorinSim_InjectFault &&
               PelorinSim_IsLinked && PelorinSim_IsSubscribed && PelorinSim_Notify &&
               PelorinSim_LoadWorldFile && PelorinSim_LastError;
    }
};

class TLibrary {
   public:
    // Loads `path`; an empty path takes the default (see DefaultCandidates):
    // the virtual radio's library when `virtual_radio`, else the platform's
    // default (Pelorin64.dll on Windows, the virtual radio elsewhere).
    // Throws TToolError(NoLibrary) naming every place tried.
    static std::unique_ptr<TLibrary> Open(const std::filesystem::path& path, bool virtual_radio = false);

    // The file name of the default library.
    static std::string DefaultName(bool virtual_radio = false);

    // Where the default library is looked for, in order: next to the tool,
    // then in the install tree's library folder.
    static std::vector<std::filesystem::path> DefaultCandidates(bool virtual_radio = false);

    const TPelorinApi& Api() const { return FApi; }
    const std::filesystem::path& Path() const { return FPath; }

    // The library stays loaded until the process ends: its radio threads are
    // stopped by BLEmanager_free, but unloading a library while anything of it
    // may still run is never safe, and a host loses nothing by keeping it.
    ~TLibrary() = default;

   private:
    TLibrary() = default;
    std::filesystem::path FPath;
    TPelorinApi FApi;
};

}  // namespace pelorin::tool
