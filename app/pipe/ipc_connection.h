#pragma once
// The main program's end of the plug-in's pipe: serves the pipe, decodes each
// message from the plug-in and hands it, on the main thread, to
// handleIPCMessage. Commands go the other way through sendMessage.
//
// Threads: the channel's I/O thread receives frames and posts each body to
// the main thread through MainThreadPost, in arrival order; decoding and
// handleIPCMessage run there. createPipe, sendMessage, isConnected and
// disconnect are called on the main thread (sendMessage may be called from
// any thread). A task posted before the endpoint was destroyed finds it gone
// and does nothing: both run on the main thread, and alive_ says which came
// first.
// Failure: a pipe that cannot be served returns false; undecodable or
// foreign messages are logged and dropped and the connection stays open.
#include <memory>
#include <string>

#include "app/pipe/pipe_event_handler.h"
#include "plugin/ipc/pipe_channel.h"

namespace juce {
class XmlElement;
}

class CKivoroIPCConnection : public kvapp::PipeEndpoint {
public:
    explicit CKivoroIPCConnection(kvapp::MainThreadPost post);
    ~CKivoroIPCConnection() override;
    CKivoroIPCConnection(const CKivoroIPCConnection&) = delete;
    CKivoroIPCConnection& operator=(const CKivoroIPCConnection&) = delete;

    // kvapp::PipeEndpoint
    bool createPipe(const std::string& name) override;
    bool isConnected() const override;
    // Sends the bytes as they are, without a terminating zero.
    bool sendMessage(const std::string& bytes) override;
    void disconnect() override;

    // Decodes one message body (UTF-16LE XML) and calls handleIPCMessage.
    // Main thread.
    void messageReceived(const std::string& body);

protected:
    virtual void handleIPCMessage(const std::string& event, const juce::XmlElement& message);
    // The plug-in's connection ended (not by disconnect()). Main thread.
    virtual void connectionLost() {}

private:
    // The channel's events, on its I/O thread. A connection needs no action
    // (the plug-in announces itself in a message); a loss is handed on after
    // the messages that came before it.
    class ChannelEvents : public kvipc::PipeEvents {
    public:
        explicit ChannelEvents(CKivoroIPCConnection& owner) : owner_(owner) {}
        void connectionMade() override {}
        void connectionLost() override { owner_.onLost(); }
        void messageReceived(const std::string& body) override { owner_.onFrame(body); }

    private:
        CKivoroIPCConnection& owner_;
    };
    void onFrame(const std::string& body);
    void onLost();

    kvapp::MainThreadPost post_;
    std::shared_ptr<bool> alive_;  // main thread only
    ChannelEvents events_{*this};
    kvipc::PipeChannel channel_{events_};  // last: its thread stops first
};
