// The plug-in's entry point and visual handler, as the player calls them on
// its user-interface thread.
#include <cstddef>
#include <cstring>
#include <memory>

#include "platform/player/plugin_host/visual_plugin_api.h"
#include "plugin/core/player_messages.h"
#include "plugin/ikivoro/kivoro_mgr.h"
#include "plugin/ikivoro/visualiser.h"
#include "utl/log/syslog.h"

namespace {

// The visualiser's drawing state lives as long as the library.
ikivoro::Visualiser& visualiser() {
    // Built on the first call from the player's window service; later calls return the same
    // object, so the picture it holds lasts across show, draw and hide.
    static ikivoro::Visualiser v(playerwin::PlayerWindows::instance());
    return v;
}

std::string fromStr255(const vpi::Str255U& s, const char* field) {
    // Clamps the stated length to the 255 code units the field holds, so a larger count never
    // reads past units; a length of 300 converts only 255.
    const std::size_t length = s.length > 255 ? 255 : s.length;
    return ikivoro::trackTextFromUtf16(s.units, length, field);
}

// Handles the visual messages registered below; refCon is the manager passed as registerRefCon at
// init. Listed messages with no work still answer no error, and any other code answers
// unimplemented.
vpi::OSStatus VisualPluginHandler(vpi::OSType message, vpi::VisualMessageInfo* info, void* refCon) {
    auto* mgr = static_cast<CKivoroMgr*>(refCon);
    switch (message) {
        case vpi::kVisualIdleMessage:
            if (mgr) mgr->idle();
            return vpi::kNoErr;
        case vpi::kVisualChangeTrackMessage:
        case vpi::kVisualPlayMessage:
            // Track messages need both the manager and the Unicode track record; without either
            // nothing is sent, but the message still succeeds.
            if (mgr && info && info->trackUnicode) {
                const vpi::TrackInfoUnicode& t = *info->trackUnicode;
                // The five text fields, in this order, make up the play-started message sent to
                // the main program over the manager's IPC link.
                mgr->_sendIPC(ikivoro::playStartedXml(
                    {fromStr255(t.name, "name"), fromStr255(t.artist, "artist"),
                     fromStr255(t.album, "album"), fromStr255(t.genre, "genre"),
                     fromStr255(t.fileName, "file name")}));
            }
            return vpi::kNoErr;
        case vpi::kVisualStopMessage:
            if (mgr) mgr->_sendIPC(ikivoro::playStoppedXml());
            return vpi::kNoErr;
        // Showing, drawing and hiding need no manager, so they work even when refCon is null.
        case vpi::fourCc("show"):
            if (info) visualiser().show(info->window);
            return vpi::kNoErr;
        case vpi::fourCc("dchn"):
        case vpi::fourCc("vupd"):
            visualiser().draw();
            return vpi::kNoErr;
        case vpi::fourCc("hide"):
            visualiser().hide();
            return vpi::kNoErr;
        case vpi::fourCc("init"):
        case vpi::fourCc("clr "):
        case vpi::fourCc("von "):
        case vpi::fourCc("voff"):
        case vpi::fourCc("swin"):
        case vpi::fourCc("setp"):
        case vpi::fourCc("vrnd"):
        case vpi::kVisualPauseMessage:
        case vpi::kVisualUnpauseMessage:
            return vpi::kNoErr;
        default:
            return vpi::kUnimpErr;
    }
}

// Fills the registration record and hands it to the player's callback. The status returned is the
// callback's, or unimplemented when no callback is given.
vpi::OSStatus registerVisualPlugin(vpi::PluginMessageInfo* info, CKivoroMgr* mgr) {
    vpi::RegisterVisualPluginInfo reg{};
    static const char kName[] = "Kivoro Helper";
    // The name is a length-prefixed string: byte 0 holds the count without the terminating NUL,
    // and the characters follow.
    reg.name[0] = static_cast<std::uint8_t>(sizeof(kName) - 1);
    std::memcpy(reg.name + 1, kName, sizeof(kName) - 1);
    reg.options = vpi::kVisualWantsIdleMessages;
    reg.creator = vpi::fourCc("ORBA");
    reg.pluginVersion = 0x01008000u;  // 1.0, final stage
    reg.handler = &VisualPluginHandler;
    reg.registerRefCon = mgr;
    reg.timeBetweenDataInMS = 1000;
    reg.numWaveformChannels = reg.numSpectrumChannels = 2;
    reg.minWidth = reg.minHeight = 64;
    reg.maxWidth = reg.maxHeight = 32767;
    // Checked after the record is built but before it is used; with a null callback nothing is
    // registered.
    if (!info->init.appProc) return vpi::kUnimpErr;
    return info->init.appProc(info->init.appCookie, vpi::kRegisterVisualPluginMessage, &reg);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) vpi::OSStatus iTunesPluginMain(
    vpi::OSType message, vpi::PluginMessageInfo* info, void* refCon) {
    auto* mgr = static_cast<CKivoroMgr*>(refCon);
    switch (message) {
        case vpi::kPluginInitMessage: {
            if (!info) return vpi::kUnimpErr;
            // The manager is created before registration so its address can be given both as the
            // plug-in refCon and as the visual handler's refCon.
            auto created = std::make_unique<CKivoroMgr>();
            info->init.refCon = created.get();
            const vpi::OSStatus status = registerVisualPlugin(info, created.get());
            // A launch failure is only logged; the plug-in stays registered and init returns the
            // registration status.
            const int launched = created->LaunchKivoro();
            if (launched != 0)
                utl::syslog(utl::kLogErr, "%s: error %d from launching kivoro", "iTunesPluginMain",
                            launched);
            // Ownership passes to the player through refCon, and the cleanup message below deletes
            // the manager.
            created.release();
            return status;
        }
        case vpi::kPluginPrepareToQuitMessage:
            if (mgr) {
                mgr->_sendIPC(ikivoro::playerGoodbyeXml());
                // Lets the window go; where it ended up is still reported.
                mgr->DockKivoro(false);
            }
            return vpi::kNoErr;
        case vpi::kPluginCleanupMessage:
            // Deletes the manager created at init; deleting a null refCon does nothing.
            delete mgr;
            return vpi::kNoErr;
        default:
            return vpi::kUnimpErr;
    }
}
