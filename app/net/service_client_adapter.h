#pragma once
// The application's web-service seam (kvapp::ServiceClient) served by the
// real client. The program's entry hands makeServiceClient to the
// application as its service-client factory.
#include <memory>
#include <string>
#include <vector>

#include "app/net/kivoro_server_msg.h"
#include "app/shell/collaborators.h"

namespace kvnet {

class ServiceClientAdapter final : public kvapp::ServiceClient {
public:
    explicit ServiceClientAdapter(std::string caBundlePath) : client_(std::move(caBundlePath)) {}

    void configure(const std::string& accountKey, const std::string& host, int port,
                   const std::string& path) override {
        client_.configure(accountKey, host, port, path);
    }
    bool isLoggedIn() override { return client_.isLoggedIn(); }
    int logInUser(const std::string& appVersion) override { return client_.logInUser(appVersion); }
    bool logoutUser() override { return client_.logoutUser(); }
    bool logTrackPlay(const std::string& song, const std::string& artist, const std::string& album,
                      const std::string& genre) override {
        return client_.logTrackPlay(song, artist, album, genre);
    }
    bool isReadyForCollectionUpload() override { return client_.isReadyForCollectionUpload(); }
    bool uploadCollection(const std::string& collection) override {
        return client_.uploadCollection(collection);
    }
    bool batchNewUserArtists(const std::vector<std::string>& artists) override {
        return client_.batchNewUserArtists(artists);
    }

    // The engine fetches the identification client id and tag here.
    CKivoroServerMsg& client() { return client_; }

private:
    CKivoroServerMsg client_;
};

inline std::unique_ptr<kvapp::ServiceClient> makeServiceClient(const std::string& caBundlePath) {
    return std::make_unique<ServiceClientAdapter>(caBundlePath);
}

}  // namespace kvnet
