#pragma once
// The application's pipe endpoint: turns each plug-in event into a call of
// the application's handler. Threads and failures: as CKivoroIPCConnection;
// the handler is borrowed and outlives the endpoint.
#include "app/pipe/ipc_connection.h"

class CKivoroAppIPC : public CKivoroIPCConnection {
public:
    CKivoroAppIPC(kvapp::PipeEventHandler& handler, kvapp::MainThreadPost post);

protected:
    void handleIPCMessage(const std::string& event, const juce::XmlElement& message) override;
    void connectionLost() override { handler_.handleConnectionLost(); }

private:
    kvapp::PipeEventHandler& handler_;
};
