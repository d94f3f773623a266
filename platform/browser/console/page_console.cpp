/*
 * Starts the page console at a socket path taken from an argument or an environment variable. A
 * SocketServer hands each client line to a callback that checks it and dispatches each send to the
 * engine's main thread. There, a PageSession calls the page's request object and records the
 * outcome in the process Journal. ConsoleScript is installed as the default page script, so load,
 * reply and unload events reach the same session, which the callback shares through a shared_ptr.
 * start returns null, with a message on stderr, when any step fails.
 */
#include "platform/browser/console/page_console.h"

#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/browser/console/console_protocol.h"
#include "platform/browser/console/journal.h"
#include "platform/browser/console/socket_server.h"
#include "platform/browser/glue/xpcom_glue.h"
#include "platform/browser/page/scripted_page.h"
#include "platform/browser/xpcom/ns_contracts.h"
#include "utl/text/utf8.h"

namespace xre::console {
namespace {

// The loaded page as the console's script holds it. Engine thread only.
class PageSession {
public:
    explicit PageSession(Journal& journal) : journal_(journal) {}

    // The load line is written even when the page cannot be used, after any error line.
    void loaded(page::PageContext& page) {
        loaded_ = true;
        request_ = page.createRequest();
        if (request_ == nullptr) {
            journal_.append(kind::kError,
                            {"the page " + page.address() + " has no request object"});
        } else if (!request_->mayCall(u"Send")) {
            journal_.append(kind::kError,
                            {"Send refused by the security check on " + page.address()});
        } else {
            // What the page's own script does first.
            beginSend();
            request_->send("initialize", "{id: " + page.bridgeName() + " }");
        }
        // Written before endSend, so replies to the initialize call follow the load line.
        journal_.append(kind::kLoad, {page.address()});
        // Called on every path; with nothing held, it only clears sending_.
        endSend();
    }

    void unloaded(page::PageContext& page) {
        loaded_ = false;
        // Cleared because the request object belongs to the page that is going away.
        request_ = nullptr;
        journal_.append(kind::kUnload, {page.address()});
    }

    void replied(const page::Reply& reply) { note(kind::kReply, {reply.message, reply.text}); }

    // Runs on the engine's main thread. Each branch writes exactly one "sent" or "refused" line
    // carrying the client's tag, which ends that client's wait.
    void send(const std::string& tag, const std::string& message, const std::string& payload) {
        if (!loaded_) {
            journal_.append(kind::kRefused, {tag, "no page loaded"});
        } else if (request_ == nullptr) {
            journal_.append(kind::kRefused, {tag, "the page has no request object"});
        } else if (!request_->mayCall(u"Send")) {
            journal_.append(kind::kRefused, {tag, "Send refused by the security check"});
        } else {
            beginSend();
            const std::string answer = request_->send(message, payload);
            journal_.append(kind::kSent, {tag, message, answer});
            endSend();
        }
    }

private:
    // A reply that reaches the callback while Send runs is written after
    // the send's own line, so "sent" always comes before its replies.
    void beginSend() { sending_ = true; }
    void endSend() {
        sending_ = false;
        std::vector<std::pair<const char*, std::vector<std::string>>> held;
        // Swapped into a local so held_ is left empty for the next send.
        held.swap(held_);
        for (auto& line : held) journal_.append(line.first, line.second);
    }
    // Outside a send, the line is written at once.
    void note(const char* kind, std::vector<std::string> fields) {
        if (sending_)
            held_.emplace_back(kind, std::move(fields));
        else
            journal_.append(kind, fields);
    }

    Journal& journal_;
    bool loaded_ = false;
    page::ScriptRequest* request_ = nullptr;  // owned by the page
    bool sending_ = false;
    std::vector<std::pair<const char*, std::vector<std::string>>> held_;
};

class ConsoleScript final : public page::PageScript {
public:
    explicit ConsoleScript(std::shared_ptr<PageSession> session) : session_(std::move(session)) {}
    void onLoad(page::PageContext& page) override { session_->loaded(page); }
    void onReply(page::PageContext&, const page::Reply& reply) override {
        session_->replied(reply);
    }
    void onUnload(page::PageContext& page) override { session_->unloaded(page); }

private:
    std::shared_ptr<PageSession> session_;
};

// Failures are reported here, flushed at once, because start itself only returns null.
void say(const std::string& text) {
    std::fprintf(stderr, "page console: %s\n", text.c_str());
    std::fflush(stderr);
}

}  // namespace

struct PageConsole::Parts {
    std::shared_ptr<PageSession> session;
    xpc::ComPtr<nsIEventTarget> mainThread;
    page::PageScriptHost host;
    std::unique_ptr<SocketServer> server;
};

PageConsole::PageConsole(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

PageConsole::~PageConsole() {
    // The page goes first, so its "unload" still reaches the clients.
    parts_->host.uninstall();
    parts_->server->stop();
}

std::unique_ptr<PageConsole> PageConsole::startFromEnvironment() {
    const char* path = std::getenv(kConsoleEnvironmentVariable);
    // An unset or empty variable means no console is wanted, not an error.
    if (path == nullptr || *path == '\0') return nullptr;
    return start(path);
}

std::unique_ptr<PageConsole> PageConsole::start(const std::string& path) {
    auto parts = std::make_unique<Parts>();
    Journal& journal = Journal::process();
    parts->session = std::make_shared<PageSession>(journal);
    // Without the engine's main thread there is nowhere to run sends, so no console starts.
    if (NS_FAILED(xpc::getService(xre::kMainThreadContractId, parts->mainThread))) {
        say("the browser engine is not running: no console at " + path);
        return nullptr;
    }
    // Copied for the callback, since parts is moved into the PageConsole at the end.
    const xpc::ComPtr<nsIEventTarget> mainThread = parts->mainThread;
    const std::shared_ptr<PageSession> session = parts->session;
    parts->server = std::make_unique<SocketServer>(
        journal, [&journal, mainThread, session](const std::string& line) {
            std::vector<std::string> fields;
            // On success splitFields always yields at least one field, so fields[0] below exists.
            if (!splitFields(line, fields)) {
                journal.append(kind::kError, {"bad escape in a client line"});
                return;
            }
            // A client that has the history up to its "synced" line knows
            // the whole page so far.
            if (fields[0] == kind::kSync && fields.size() == 2) {
                journal.append(kind::kSynced, {fields[1]});
                return;
            }
            if (fields[0] != kind::kSend || fields.size() != 4) {
                journal.append(kind::kError, {"unknown client line (send TAB tag TAB message TAB "
                                              "payload, or sync TAB tag): " +
                                              line.substr(0, 200)});
                return;
            }
            std::string tag = fields[1];
            // What the page's script hands the component is text.
            if (!utl::isStrictUtf8(fields[2]) || !utl::isStrictUtf8(fields[3])) {
                journal.append(kind::kRefused,
                               {tag, "the message or its payload is not UTF-8 text without NUL"});
                return;
            }
            // message and payload are moved into the task; tag is copied because the refusal below
            // still needs it.
            const nsresult rv = mainThread->Dispatch(
                [session, tag, message = std::move(fields[2]), payload = std::move(fields[3])] {
                    session->send(tag, message, payload);
                });
            // A failed dispatch still answers with the client's tag, so its wait ends.
            if (NS_FAILED(rv)) journal.append(kind::kRefused, {tag, "the engine has stopped"});
        });
    std::string why;
    // Listening comes before the script is installed, so a failure here leaves the engine's page
    // handling as it was.
    if (!parts->server->listen(path, why)) {
        say("cannot listen at " + path + ": " + why);
        return nullptr;
    }
    // Each page gets its own ConsoleScript, all sharing the one session.
    parts->host.setDefaultScript([session] { return std::make_unique<ConsoleScript>(session); });
    if (!parts->host.install()) {
        say("cannot become the engine's page handler: no console at " + path);
        return nullptr;
    }
    // Started last, once every step that can fail has succeeded.
    parts->server->start();
    return std::unique_ptr<PageConsole>(new PageConsole(std::move(parts)));
}

}  // namespace xre::console
