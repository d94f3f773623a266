/*
 * Implements the service client's XML-RPC operations. Each operation fills a parameter struct and
 * calls sendMsg, which copies the address and HTTP factory under lock_, adds the version, account
 * id and signature, and runs one blocking exchange through KivoroXmlRpcClient. Answers are read
 * with member(), which treats any wrong shape as missing. loggedIn_ gates the track, artist and
 * collection calls, and the last exchange's fault code and text are kept under lock_ for the
 * getters.
 */
#include "app/net/kivoro_server_msg.h"

#include <xmlrpcpp/XmlRpcException.h>

#include <cctype>
#include <utility>

#include "app/net/request_signature.h"
#include "app/utils/kivoro_utils.h"
#include "utl/log/syslog.h"

namespace kvnet {
namespace {

using XmlRpc::XmlRpcValue;

// Each byte goes through unsigned char so that bytes above 127 never reach tolower as negative
// values.
std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Member name of a struct answer when it holds that type; answers of another
// shape count as missing.
const XmlRpcValue* member(XmlRpcValue& value, const char* name, XmlRpcValue::Type type) {
    // The type is checked first, so hasMember and the lookup are only ever used on a struct.
    if (value.getType() != XmlRpcValue::TypeStruct || !value.hasMember(name)) return nullptr;
    XmlRpcValue& found = value[name];
    return found.getType() == type ? &found : nullptr;
}

std::string stringOf(const XmlRpcValue* value) {
    // Only called with a member() result already checked to be TypeString.
    return std::string(const_cast<XmlRpcValue&>(*value));
}

}  // namespace

bool isBulkUpload(const std::string& method) {
    // These two methods keep HttpClientCurlImpl's long default time-outs in the program's factory;
    // every other method gets the shorter worker limits.
    return method == "Kivoro.uploadCollection" || method == "Kivoro.batchNewUserArtists";
}

// Comparison is case-insensitive. A host of length n ending in the domain of length m must have
// '.' at index n-m-1, so a host one character longer than the domain can only match if that
// character is a dot.
bool isServiceHost(const std::string& host) {
    const std::string lower = lowerCase(host);
    const std::string domain = kServiceDomain;
    if (lower == domain) return true;
    // Only the domain itself or a host under it: "evilkivoroworks.test" is not ours.
    return lower.size() > domain.size() &&
           lower.compare(lower.size() - domain.size(), domain.size(), domain) == 0 &&
           lower[lower.size() - domain.size() - 1] == '.';
}

CKivoroServerMsg::CKivoroServerMsg(std::string caBundlePath)
    : caBundlePath_(std::move(caBundlePath)) {}

CKivoroServerMsg::~CKivoroServerMsg() {
    // A client that is still logged in sends a logout request from its destructor, which blocks
    // until that exchange ends.
    if (isLoggedIn()) logoutUser();
}

void CKivoroServerMsg::configure(const std::string& accountKey, const std::string& host, int port,
                                 const std::string& path) {
    std::lock_guard<std::mutex> guard(lock_);
    accountKey_ = accountKey;
    host_ = host;
    port_ = port;
    path_ = path;
    protocolVersion_ = kProtocolVersion;
    // Reconfiguring drops the login, so the gated operations refuse until logInUser succeeds
    // again.
    loggedIn_.store(false);
}

int CKivoroServerMsg::getFaultCode() const {
    std::lock_guard<std::mutex> guard(lock_);
    return faultCode_;
}

std::string CKivoroServerMsg::getFaultString() const {
    std::lock_guard<std::mutex> guard(lock_);
    return faultString_;
}

int CKivoroServerMsg::getPort() const {
    std::lock_guard<std::mutex> guard(lock_);
    return port_;
}

void CKivoroServerMsg::setHttpClientFactory(ServiceHttpClientFactory factory) {
    std::lock_guard<std::mutex> guard(lock_);
    httpFactory_ = std::move(factory);
}

void CKivoroServerMsg::setFault(int code, const std::string& text) {
    std::lock_guard<std::mutex> guard(lock_);
    faultCode_ = code;
    faultString_ = text;
}

bool CKivoroServerMsg::sendMsg(XmlRpcValue& params, XmlRpcValue& result,
                               const std::string& method) {
    std::string key, host, path, version;
    int port;
    ServiceHttpClientFactory factory;
    {
        std::lock_guard<std::mutex> guard(lock_);
        faultCode_ = 0;
        faultString_.clear();
        // A service host is always reached on port 443, whatever port configure gave; port_ itself
        // is overwritten, so getPort reports 443 afterwards.
        if (isServiceHost(host_)) port_ = 443;
        key = accountKey_;
        host = host_;
        port = port_;
        path = path_;
        version = protocolVersion_;
        // Copied under the lock so that the exchange runs without holding lock_; a configure or
        // factory change from another thread only affects later requests.
        factory = httpFactory_;
    }
    bool ok = false;
    // Example: an empty host, or a port of 0 or 70000, logs the address and fails without any
    // request.
    if (port < 1 || port > 65535 || host.empty()) {
        // Not configured, or a port that no connection can use.
        utl::syslog(utl::kLogErr, "%s: no service address (host \"%s\", port %d)",
                    "CKivoroServerMsg::sendMsg", host.c_str(), port);
    } else {
        try {
            HttpClientFactory forThisRequest;
            // Binds the method so the caller's factory can choose limits by method; without a
            // factory an empty function is passed on.
            if (factory)
                forThisRequest = [&factory, &method](const std::string& caBundle) {
                    return factory(caBundle, method);
                };
            KivoroXmlRpcClient client(port, host, path, caBundlePath_, forThisRequest);
            // Written after the caller's own members, so these three always replace any member of
            // the same name.
            params["version"] = version;
            params["kivoro_id"] = key;
            params["kivoro_key"] = signRequest(key);
            ok = client.execute(method.c_str(), params, result);
        } catch (const XmlRpc::XmlRpcException& e) {
            utl::syslog(utl::kLogErr, "%s: %s", "CKivoroServerMsg::sendMsg",
                        e.getMessage().c_str());
            ok = false;
        }
        // A result that cannot be turned into XML is logged as empty text.
        if (!ok) {
            std::string resultXml;
            try {
                resultXml = result.toXml();
            } catch (const XmlRpc::XmlRpcException&) {
            }
            utl::syslog(utl::kLogErr, "%s: %s command failed: %s", "CKivoroServerMsg::sendMsg",
                        method.c_str(), resultXml.c_str());
        }
    }
    // Every failure, whether of address or exchange, leaves code -1 with "xmlrpc failed"; success
    // leaves the fault cleared at the start of sendMsg.
    if (!ok) setFault(-1, "xmlrpc failed");
    return ok;
}

int CKivoroServerMsg::logInUser(const std::string& appVersion) {
    XmlRpcValue params, result;
    params["appVersion"] = appVersion;
    // Returns 0 on login, 1 for the invalid-key fault, and 2 for every other failure.
    if (!sendMsg(params, result, "Kivoro.authenticate") || !result.valid()) {
        setFault(-1, "xmlrpc failed");
        return 2;
    }
    const bool isStruct = result.getType() == XmlRpcValue::TypeStruct;
    // A struct answer with either fault member is a refusal even though the exchange succeeded; a
    // missing or mistyped member leaves code 0 or empty text. Example: a faultCode of
    // kFaultInvalidKey returns 1, while any other code, 0 included, returns 2.
    if (isStruct && (result.hasMember("faultCode") || result.hasMember("faultString"))) {
        int code = 0;
        std::string text;
        if (const XmlRpcValue* v = member(result, "faultCode", XmlRpcValue::TypeInt))
            code = int(const_cast<XmlRpcValue&>(*v));
        if (const XmlRpcValue* v = member(result, "faultString", XmlRpcValue::TypeString))
            text = stringOf(v);
        setFault(code, text);
        utl::syslog(utl::kLogDebug, "%s: login failed. fault code: %d, error message: \"%s\"",
                    "CKivoroServerMsg::logInUser", code, text.c_str());
        return code == kFaultInvalidKey ? 1 : 2;
    }
    utl::syslog(utl::kLogDebug, "%s: logged into Kivoro server", "CKivoroServerMsg::logInUser");
    bool hasKey;
    {
        std::lock_guard<std::mutex> guard(lock_);
        hasKey = !accountKey_.empty();
    }
    // With an empty account key the call still returns 0 but the client stays logged out, so the
    // gated calls keep refusing.
    if (hasKey) loggedIn_.store(true);
    return 0;
}

bool CKivoroServerMsg::logoutUser() {
    utl::syslog(utl::kLogDebug, "%s: logging out of Kivoro server", "CKivoroServerMsg::logoutUser");
    if (isLoggedIn()) {
        XmlRpcValue params, result;
        // A failed logout leaves loggedIn_ set, so the method returns false.
        if (sendMsg(params, result, "Kivoro.logout")) loggedIn_.store(false);
    } else {
        utl::syslog(utl::kLogDebug, "%s: failed logging out.  User wasn't logged in",
                    "CKivoroServerMsg::logoutUser");
    }
    return !isLoggedIn();
}

bool CKivoroServerMsg::logTrackPlay(const std::string& song, const std::string& artist,
                                    const std::string& album, const std::string& genre) {
    if (!isLoggedIn()) {
        utl::syslog(utl::kLogDebug, "%s: failed logging track info.  User not logged in",
                    "CKivoroServerMsg::logTrackPlay");
        return false;
    }
    XmlRpcValue params, result;
    params["song_name"] = song;
    params["artist_name"] = artist;
    params["album_name"] = album;
    params["genre_name"] = genre;
    return sendMsg(params, result, "Kivoro.logSongPlay");
}

bool CKivoroServerMsg::batchNewUserArtists(const std::vector<std::string>& artists) {
    if (!isLoggedIn()) return false;
    std::string joined;
    for (const std::string& name : artists) {
        joined += name;
        joined += '\n';
    }
    // Each name is followed by a newline, the last one too, before compression and Base64.
    // Example: {"A", "B"} becomes "A\nB\n".
    const juce::MemoryBlock encoded = KivoroUtils::zlibBase64(joined.data(), joined.size());
    // The block ends with zero bytes; the text stops at the first one.
    const char* text = static_cast<const char*>(encoded.getData());
    std::size_t length = 0;
    while (length < encoded.getSize() && text[length] != 0) ++length;
    XmlRpcValue params, result;
    params["artists"] = std::string(text, length);
    return sendMsg(params, result, "Kivoro.batchNewUserArtists");
}

bool CKivoroServerMsg::uploadCollection(const std::string& collection) {
    static const char* const kFunction = "CKivoroServerMsg::uploadCollection";
    utl::syslog(utl::kLogDebug, "%s: uploading user's music collection metadata", kFunction);
    if (!isLoggedIn()) {
        utl::syslog(utl::kLogDebug,
                    "%s: failed to upload user music collection metadata. User not logged in",
                    kFunction);
        return false;
    }
    XmlRpcValue params, result;
    params["collection"] = collection;
    params["type"] = "initial";
    if (!sendMsg(params, result, "Kivoro.uploadCollection")) {
        utl::syslog(utl::kLogDebug,
                    "%s: failed to upload user music collection metadata. sendMsg() error",
                    kFunction);
        return false;
    }
    utl::syslog(utl::kLogDebug, "%s: uploaded user's music collection metadata.", kFunction);
    return true;
}

bool CKivoroServerMsg::isReadyForCollectionUpload() {
    static const char* const kFunction = "CKivoroServerMsg::isReadyForCollectionUpload";
    if (!isLoggedIn()) {
        utl::syslog(utl::kLogDebug,
                    "%s: failed to upload user music collection metadata. User not logged in",
                    kFunction);
        return false;
    }
    XmlRpcValue params, result;
    if (!sendMsg(params, result, "Kivoro.shouldUploadCollection")) {
        utl::syslog(utl::kLogDebug,
                    "%s: failed to upload user music collection metadata. sendMsg() error",
                    kFunction);
        return false;
    }
    // A missing or non-boolean should_upload member counts as ready.
    bool ready = true;
    if (const XmlRpcValue* v = member(result, "should_upload", XmlRpcValue::TypeBoolean))
        ready = bool(const_cast<XmlRpcValue&>(*v));
    utl::syslog(utl::kLogDebug, "%s: server %s ready for collection upload.", kFunction,
                ready ? "is" : "not");
    return ready;
}

bool CKivoroServerMsg::getGNClientIdTag(std::string& clientId, std::string& tag) {
    XmlRpcValue params, result;
    // The os parameter is always "win" on every platform this code is built for.
    params["os"] = "win";
    if (!sendMsg(params, result, "Kivoro.getGracenoteClientId")) {
        utl::syslog(utl::kLogDebug, "%s: failed getting gracenote client id/tag.",
                    "CKivoroServerMsg::getGNClientIdTag");
        return false;
    }
    const XmlRpcValue* id = member(result, "id", XmlRpcValue::TypeString);
    const XmlRpcValue* idTag = member(result, "tag", XmlRpcValue::TypeString);
    // Each output is set only when its member is a string, so one may change even though the call
    // returns false.
    if (id) clientId = stringOf(id);
    if (idTag) tag = stringOf(idTag);
    return id && idTag;
}

}  // namespace kvnet
