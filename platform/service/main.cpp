// kv_service_standin: runs the loopback stand-in of the web service for the
// demo. It makes a fresh self-signed certificate in the given folder, serves
// HTTPS (or plain HTTP with --plain) on 127.0.0.1 and prints two lines:
//   port <number>
//   ca <path of the certificate to trust>
// It runs until it receives SIGINT or SIGTERM.
//
// With --files, GET paths that are no page are answered from the files
// under that folder (read at each request).
//
// kv_service_standin --dir FOLDER [--port N] [--plain] [--key ACCOUNT-KEY]...
//                    [--files FOLDER]
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/net/request_signature.h"
#include "platform/service/self_signed_certificate.h"
#include "platform/service/stand_in_service.h"

int main(int argc, char** argv) {
    std::string dir;
    int port = 0;
    bool plain = false;
    std::vector<std::string> keys;
    std::string files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--dir" && i + 1 < argc) {
            dir = argv[++i];
        } else if (arg == "--port" && i + 1 < argc) {
            port = std::atoi(argv[++i]);
        } else if (arg == "--plain") {
            plain = true;
        } else if (arg == "--files" && i + 1 < argc) {
            files = argv[++i];
        } else if (arg == "--key" && i + 1 < argc) {
            keys.push_back(argv[++i]);
        } else {
            std::fprintf(stderr,
                         "usage: kv_service_standin --dir FOLDER [--port N] [--plain] "
                         "[--key ACCOUNT-KEY]... [--files FOLDER]\n");
            return 2;
        }
    }
    if (dir.empty() || port < 0 || port > 65535) {
        std::fprintf(stderr, "kv_service_standin: a folder and a port of 0 to 65535 are needed\n");
        return 2;
    }

    // Block the stop signals before any thread starts, then wait for one.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    kvservice::StandInService::Options options;
    options.tls = !plain;
    options.port = port;
    options.certPath = dir + "/cert.pem";
    options.keyPath = dir + "/key.pem";
    options.signer = kvnet::signRequest;
    std::string error;
    if (options.tls && !kvservice::makeSelfSignedCertificate(
                           options.certPath, options.keyPath,
                           {"www.kivoroworks.test", "kivoroworks.test", "localhost"}, &error)) {
        std::fprintf(stderr, "kv_service_standin: %s\n", error.c_str());
        return 1;
    }
    kvservice::StandInService service(options);
    for (const std::string& key : keys) service.addValidKey(key);
    service.setFileFolder(files);
    // The start page that the program's default settings lead to.
    service.setPage("/html/kivoro.html", "text/html",
                    "<html><head><title>Kivorina</title></head><body>Kivorina</body></html>");
    if (!service.start(&error)) {
        std::fprintf(stderr, "kv_service_standin: %s\n", error.c_str());
        return 1;
    }
    std::printf("port %d\n", service.port());
    if (options.tls) std::printf("ca %s\n", options.certPath.c_str());
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stopSignals, &signal);
    service.stop();
    return 0;
}
