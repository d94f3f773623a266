/*
 * Bridges the pipe channel's I/O thread to the main thread and decodes each plug-in message there.
 * The channel's events reach onFrame and onLost, which post tasks through post_; each task checks
 * the shared alive_ flag before calling messageReceived or connectionLost. messageReceived
 * converts the UTF-16LE body to UTF-8, parses it with the Expat-based reader, and passes on only a
 * KivoroIPC root with a non-empty event attribute.
 */
#include "app/pipe/ipc_connection.h"

#include <juce_core/juce_core.h>

#include <utility>

#include "app/pipe/message_text.h"
#include "utl/juce/xml_reader.h"
#include "utl/log/syslog.h"

namespace {
// Longest message text quoted in a log line.
constexpr std::size_t kMaxLoggedText = 2048;
}  // namespace

CKivoroIPCConnection::CKivoroIPCConnection(kvapp::MainThreadPost post)
    : post_(std::move(post)), alive_(std::make_shared<bool>(true)) {}

CKivoroIPCConnection::~CKivoroIPCConnection() {
    // The channel is disconnected before alive_ is cleared. Tasks still queued hold their own copy
    // of the shared flag, so they find it false and never touch the destroyed object.
    channel_.disconnect();
    *alive_ = false;
}

bool CKivoroIPCConnection::createPipe(const std::string& name) {
    return channel_.createPipe(name);
}

bool CKivoroIPCConnection::isConnected() const {
    return channel_.isConnected();
}

bool CKivoroIPCConnection::sendMessage(const std::string& bytes) {
    return channel_.sendMessage(bytes);
}

void CKivoroIPCConnection::disconnect() {
    channel_.disconnect();
}

void CKivoroIPCConnection::onFrame(const std::string& body) {
    // The task captures a copy of the shared pointer, so the flag outlives the endpoint. The body
    // is captured by value, so the task does not depend on the caller's string.
    std::shared_ptr<bool> alive = alive_;
    post_([this, alive, body] {
        if (*alive) messageReceived(body);
    });
}

void CKivoroIPCConnection::onLost() {
    std::shared_ptr<bool> alive = alive_;
    post_([this, alive] {
        if (*alive) connectionLost();
    });
}

void CKivoroIPCConnection::messageReceived(const std::string& body) {
    static const char* const kFn = "CKivoroIPCConnection::messageReceived";
    const std::string text = kvapp::utf16leBodyToUtf8(body);
    // Expat, not JUCE's reader: some messages would make that loop for ever
    // on the main thread.
    std::string error;
    std::unique_ptr<juce::XmlElement> root =
        utl::parseXmlDocument(text.data(), text.size(), &error);
    if (!root) {
        // At most kMaxLoggedText bytes are quoted; substr returns the whole text when it is
        // shorter.
        std::string quoted = text.substr(0, kMaxLoggedText);
        utl::syslog(utl::kLogErr, "%s: iKivoro IPC message parse error: %s. (%s)", kFn,
                    error.c_str(), quoted.c_str());
        return;
    }
    // A well-formed document with any other root tag is dropped without a log line.
    if (root->getTagName() != "KivoroIPC") return;
    const juce::String event = root->getStringAttribute("event");
    if (event.isEmpty()) {
        utl::syslog(utl::kLogErr, "%s: received invalid IPC message from iKivoro", kFn);
        return;
    }
    handleIPCMessage(event.toStdString(), *root);
}

void CKivoroIPCConnection::handleIPCMessage(const std::string&, const juce::XmlElement&) {}
