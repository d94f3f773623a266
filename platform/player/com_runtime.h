#pragma once
// How a program reaches "the running player": the object-creation seam.
//
// On the real platform a program asks the system to create the player's
// application object by class id (a local, out-of-process server). Here the
// program installs the server once per process with installComServer(); the
// stand-in player (stand_in_player.h) is one, a test's recording fake can be
// another. coCreateInstance() then forwards to it:
//
//   auto player = kv::player::StandInPlayer::open(folder);   // the demo or a test
//   kv::player::installComServer(player);
//   ... CClientPlayerITunesWin connects through coCreateInstance() ...
//   kv::player::installComServer(nullptr);                    // uninstall
//
// Without an installed server every creation answers REGDB_E_CLASSNOTREG, as
// on a machine where the player is not installed.
//
// Threads: each thread that creates objects first calls coInitialize() and
// balances it with coUninitialize(); creation on a thread that has not done
// so answers CO_E_NOTINITIALIZED. The installed server is held under a
// process-wide lock; install it before threads connect.
#include <memory>

#include "platform/player/com_base.h"

namespace kv::player {

// Contexts a creation may run in; the player's application object is only
// offered as a local (out-of-process) server.
constexpr unsigned kCLSCTX_INPROC_SERVER = 0x1;
constexpr unsigned kCLSCTX_LOCAL_SERVER = 0x4;

class IComServer {
public:
    virtual ~IComServer() = default;
    // As coCreateInstance, after the runtime's own checks.
    virtual HRESULT createInstance(const Guid& clsid, IUnknown* outer, const Guid& iid,
                                   void** out) = 0;
};

void installComServer(std::shared_ptr<IComServer> server);

// Per-thread use count of the object runtime.
HRESULT coInitialize();
void coUninitialize();
bool isComInitializedOnThisThread();

HRESULT coCreateInstance(const Guid& clsid, IUnknown* outer, unsigned context, const Guid& iid,
                         void** out);

}  // namespace kv::player
