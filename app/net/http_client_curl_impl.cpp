/*
 * Runs each GET or POST as one blocking libcurl easy transfer. run() claims the busy flag, takes a
 * snapshot of the global cancel count, and sets up a fresh handle with certificate checks,
 * time-outs, redirects, connect-to overrides and the body. It then performs the transfer while the
 * write callback sends the bytes into the response string or the open output file. Shared process
 * state is libcurl's global init, the cancel counter and the mutex-guarded connect-to list, which
 * each request copies when it starts.
 */
#include "app/net/http_client_curl_impl.h"

#include <curl/curl.h>

#include <mutex>
#include <utility>

#include "platform/win/known_folders.h"
#include "utl/log/syslog.h"

namespace kvnet {
namespace {

// Stdio buffer size for the output file, so that libcurl's small chunks reach the disk in larger
// writes.
constexpr std::size_t kFileBufferBytes = 16384;

// Initialises libcurl once for the whole process, before main runs, and
// cleans it up after main ends.
class CurlGlobalInitializer {
public:
    CurlGlobalInitializer() {
        // A failed global init is only logged; each later request still tries curl_easy_init and
        // fails there if libcurl cannot work.
        if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
            utl::syslog(utl::kLogErr, "%s: curl_global_init() error.",
                        "CurlGlobalInitializer::CurlGlobalInitializer");
        }
    }
    ~CurlGlobalInitializer() { curl_global_cleanup(); }
    CurlGlobalInitializer(const CurlGlobalInitializer&) = delete;
    CurlGlobalInitializer& operator=(const CurlGlobalInitializer&) = delete;
};
CurlGlobalInitializer gCurlGlobalInitializer;

// Bumped by cancelRunningRequests; a request ends when it changes.
std::atomic<unsigned> gCancelGeneration{0};

// libcurl's progress callback; generation is the request's cancel count.
// Non-zero ends the transfer.
int progressCallback(void* generation, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // Compares the live count with the snapshot taken in run(). Example: snapshot 3, one
    // cancelRunningRequests makes it 4, the next progress call returns 1 and libcurl ends with
    // CURLE_ABORTED_BY_CALLBACK; a request started afterwards takes 4 as its snapshot and runs on.
    return gCancelGeneration.load() != *static_cast<const unsigned*>(generation) ? 1 : 0;
}

// Constructed on first use, so the lock and the list exist whenever setConnectTo or run first
// needs them.
std::mutex& connectToLock() {
    static std::mutex lock;
    return lock;
}
std::vector<std::string>& connectToEntries() {
    static std::vector<std::string> entries;
    return entries;
}

// Clears the busy flag on every way out.
class BusyScope {
public:
    explicit BusyScope(std::atomic<bool>& busy) : busy_(busy) {}
    ~BusyScope() { busy_.store(false); }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    std::atomic<bool>& busy_;
};

}  // namespace

HttpClientCurlImpl::HttpClientCurlImpl() : HttpClientCurlImpl(std::string()) {}

// An empty path is replaced at construction, so caBundlePath_ is never empty afterwards.
HttpClientCurlImpl::HttpClientCurlImpl(std::string caBundlePath)
    : caBundlePath_(caBundlePath.empty() ? defaultCaBundlePath() : std::move(caBundlePath)) {}

HttpClientCurlImpl::~HttpClientCurlImpl() = default;

// Takes effect for requests started later; run() reads both fields when it sets up each handle.
void HttpClientCurlImpl::setTimeouts(long connectTimeoutMs, long transferTimeoutMs) {
    connectTimeoutMs_ = connectTimeoutMs;
    transferTimeoutMs_ = transferTimeoutMs;
}

std::string HttpClientCurlImpl::makeUrl(const std::string& host, int port) {
    std::string url = port == 443 ? "https://" : "http://";
    url += host;
    if (port != 80 && port != 443) url += ":" + std::to_string(port);
    return url;
}

std::string HttpClientCurlImpl::defaultCaBundlePath() {
    return win::known_folder(win::KnownFolder::CommonAppData) + "/KivoroWorks/cacerts.crt";
}

void HttpClientCurlImpl::setConnectTo(std::vector<std::string> entries) {
    // Replaces the whole list under the lock; a request already running keeps the copy it made at
    // its start.
    std::lock_guard<std::mutex> guard(connectToLock());
    connectToEntries() = std::move(entries);
}

std::string HttpClientCurlImpl::describe(int code) {
    return curl_easy_strerror(static_cast<CURLcode>(code));
}

void HttpClientCurlImpl::cancelRunningRequests() {
    // Only bumps the count; each running request notices at its next progress callback, not at
    // once.
    gCancelGeneration.fetch_add(1);
}

int HttpClientCurlImpl::GET(const std::string& url, const std::string& destPath) {
    return run("HttpClientCurlImpl::GET", url, destPath, nullptr, 0, false);
}

int HttpClientCurlImpl::POST(const std::string& url, const char* body, std::size_t length) {
    return run("HttpClientCurlImpl::POST", url, std::string(), body, length, true);
}

std::string HttpClientCurlImpl::getResponse() const {
    return response_;
}

int HttpClientCurlImpl::run(const char* function, const std::string& url,
                            const std::string& destPath, const char* body, std::size_t length,
                            bool post) {
    // exchange sets the flag and returns the old value in one step, so of two racing callers
    // exactly one sees false and runs.
    if (busy_.exchange(true)) {
        // Reporting success here would hand the caller the previous answer.
        utl::syslog(utl::kLogErr, "%s: a request is already running on this client.", function);
        return kSetupFailed;
    }
    // From here on, every return path clears the flag, including the early return when no handle
    // can be made.
    BusyScope busy(busy_);
    response_.clear();
    writeFailed_ = false;
    // Taken before the handle exists, so a cancel issued during setup still ends this request at
    // its first progress call.
    cancelGeneration_ = gCancelGeneration.load();

    CURL* curl = curl_easy_init();
    if (!curl) {
        utl::syslog(utl::kLogErr, "%s: error initializing cURL.", function);
        return kSetupFailed;
    }
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &HttpClientCurlImpl::_curl_write_callback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(curl, CURLOPT_CAINFO, caBundlePath_.c_str());
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    // Peer verification is always on and is checked against caBundlePath_; host check level 2
    // requires the certificate's name to match the URL's host.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    if (followRedirects_) {
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    }
    // Keeps libcurl from using signals for its time-outs, which libcurl requires when transfers
    // run on several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs_);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, transferTimeoutMs_);
    // libcurl calls the progress function only while NOPROGRESS is 0; without this,
    // cancelRunningRequests could never reach the transfer.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &progressCallback);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &cancelGeneration_);
    // An error page is not the answer the caller asked for.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    // The entries are copied under the lock into libcurl's own list, so setConnectTo may change
    // them while this request runs.
    curl_slist* connectTo = nullptr;
    {
        std::lock_guard<std::mutex> guard(connectToLock());
        for (const std::string& entry : connectToEntries())
            connectTo = curl_slist_append(connectTo, entry.c_str());
    }
    if (connectTo) curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connectTo);
    if (post) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(length));
        // POSTFIELDS is used in place without a copy, so body must stay valid until run() returns;
        // a zero length points at an empty literal instead of body.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, length > 0 ? body : "");
    }

    if (!destPath.empty()) {
        // While file_ is open, write() sends the bytes to it instead of response_.
        file_ = std::fopen(destPath.c_str(), "wb");
        if (file_) {
            std::setvbuf(file_, nullptr, _IOFBF, kFileBufferBytes);
        } else {
            utl::syslog(utl::kLogErr, "%s: error saving data from server to file", function);
            writeFailed_ = true;
        }
    }

    // A file that could not be opened skips the network entirely and reports CURLE_WRITE_ERROR.
    CURLcode result = writeFailed_ ? CURLE_WRITE_ERROR : curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    curl_slist_free_all(connectTo);

    if (file_) {
        // fclose flushes the buffered tail, so a full disk may show only here; that turns an
        // otherwise complete transfer into CURLE_WRITE_ERROR.
        const bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        if (!closed && result == CURLE_OK) {
            utl::syslog(utl::kLogErr, "%s: error saving data from server to file", function);
            result = CURLE_WRITE_ERROR;
        }
        // A partial file must not pass for the whole answer.
        if (result != CURLE_OK) std::remove(destPath.c_str());
    }
    if (result != CURLE_OK) {
        utl::syslog(utl::kLogErr, "%s: curl error: %s (%d)", function, curl_easy_strerror(result),
                    static_cast<int>(result));
    }
    return static_cast<int>(result);
}

std::size_t HttpClientCurlImpl::_curl_write_callback(char* data, std::size_t size,
                                                     std::size_t count, void* user) {
    // Forwards to the client given as WRITEDATA; size times count is the length of the chunk.
    return static_cast<HttpClientCurlImpl*>(user)->write(data, size * count);
}

std::size_t HttpClientCurlImpl::write(const char* data, std::size_t bytes) {
    // Returning less than bytes ends the transfer with CURLE_WRITE_ERROR, so
    // that a lost chunk is never reported as a complete answer.
    if (file_) {
        if (std::fwrite(data, 1, bytes, file_) != bytes) {
            if (!writeFailed_)
                utl::syslog(utl::kLogErr, "%s: error saving data from server to file",
                            "HttpClientCurlImpl::_curl_write_callback");
            writeFailed_ = true;
            return 0;
        }
        return bytes;
    }
    // Written as a subtraction so the sum cannot overflow; response_.size() never exceeds
    // kMaxResponseBytes, so the difference is the room left. Example: with 10 bytes left, a
    // 16-byte chunk is refused and the transfer ends.
    if (bytes > kMaxResponseBytes - response_.size()) {
        utl::syslog(utl::kLogErr, "%s: error saving data from server into MemoryBlock",
                    "HttpClientCurlImpl::_curl_write_callback");
        writeFailed_ = true;
        return 0;
    }
    response_.append(data, bytes);
    return bytes;
}

}  // namespace kvnet
