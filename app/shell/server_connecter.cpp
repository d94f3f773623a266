/*
 * Runs the service login on its own thread. After a delay it gets or creates the client and
 * retries while login reports a network failure (2). A rejected key (1) is dropped along with its
 * client, and only then are the connected flag and service state 2 published.
 */
#include "app/shell/server_connecter.h"

#include "app/shell/kivoro_app.h"
#include "utl/juce/thread_stop.h"
#include "utl/log/syslog.h"

ServerConnecter::ServerConnecter(CKivoroApp& app)
    : juce::Thread("ServerConnecter"),
      app_(app),
      delayMs_(app.collaborators().timing.serverConnecterDelayMs) {
    startThread(juce::Thread::Priority::low);
}

ServerConnecter::~ServerConnecter() {
    utl::stopThreadSafely(*this, app_.collaborators().timing.threadStopWaitMs,
                          "ServerConnecter::~ServerConnecter");
}

void ServerConnecter::run() {
    static const char* kFn = "ServerConnecter::run";
    wait(delayMs_);
    if (threadShouldExit()) return;
    auto client = app_.getOrCreateServiceClient();
    if (!client) {
        // Without a client the service can never be reached in this build.
        utl::syslog(utl::kLogErr, "%s: the web-service client is not available in this build",
                    kFn);
        app_.withMainWindow([](kvapp::MainWindow& w) { w.setConnectedToService(false); });
        app_.setServiceState(1);
        return;
    }
    int result = 2;
    std::string key;
    while (!threadShouldExit()) {
        key = app_.configureServiceClient(*client);
        result = client->logInUser(app_.getApplicationVersion());
        // Leaves on any answer other than a network failure, and also when no window can be
        // reached, because withMainWindow then returns false.
        if (result != 2 ||
            !app_.withMainWindow([](kvapp::MainWindow& w) { w.setConnectedToService(false); }))
            break;
        app_.setServiceState(1);
        utl::syslog(utl::kLogDebug, "%s: network failure during login - retrying in a bit.", kFn);
        // Waits in 100 ms slices so a stop request is seen quickly; a 10000 ms retry wait gives
        // 100 slices.
        const int steps = app_.collaborators().timing.loginRetryWaitMs / 100;
        for (int i = 0; i < steps && !threadShouldExit(); ++i) wait(100);
    }
    if (threadShouldExit()) return;

    if (key.empty()) {
        utl::syslog(utl::kLogDebug, "%s: no serial number. user not registered yet.", kFn);
    } else if (result == 1) {
        utl::syslog(utl::kLogDebug, "%s: login failed: invalid user key: %s", kFn, key.c_str());
        app_.removeUserSetting("Serial");
        app_.deleteServiceClient();
    }
    // Drops this thread's reference before publishing, so a client removed by deleteServiceClient
    // is released here.
    client.reset();
    app_.withMainWindow([](kvapp::MainWindow& w) { w.setConnectedToService(true); });
    app_.setServiceState(2);
    utl::syslog(utl::kLogDebug, "%s: connected to the server.", kFn);
}
