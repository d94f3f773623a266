#include "app/utils/http_fetcher.h"

#include <curl/curl.h>

#include <cstdio>
#include <mutex>

namespace kvapp {
namespace {

size_t writeToFile(char* data, size_t size, size_t count, void* file) {
    return std::fwrite(data, size, count, static_cast<FILE*>(file)) * size;
}

void globalInitOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

CurlHttpFetcher::CurlHttpFetcher(std::string caBundlePath, long connectTimeoutSec,
                                 long transferTimeoutSec)
    : caBundlePath_(std::move(caBundlePath)),
      connectTimeoutSec_(connectTimeoutSec),
      transferTimeoutSec_(transferTimeoutSec) {}

int CurlHttpFetcher::get(const std::string& address, const std::string& destPath,
                         std::string* error) {
    globalInitOnce();
    FILE* out = std::fopen(destPath.c_str(), "wb");
    if (!out) {
        if (error) *error = "cannot create " + destPath;
        return -1;
    }
    CURL* curl = curl_easy_init();
    if (!curl) {
        std::fclose(out);
        if (error) *error = "curl_easy_init failed";
        return -1;
    }
    char curlError[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, connectTimeoutSec_);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, transferTimeoutSec_);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caBundlePath_.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caBundlePath_.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeToFile);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, out);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, curlError);

    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    const bool closed = std::fclose(out) == 0;

    if (rc != CURLE_OK) {
        if (error) *error = curlError[0] ? curlError : curl_easy_strerror(rc);
        return static_cast<int>(rc);
    }
    if (status < 200 || status > 299) {
        if (error) *error = "HTTP status " + std::to_string(status);
        return status > 0 ? static_cast<int>(status) : -1;
    }
    if (!closed) {
        if (error) *error = "cannot write " + destPath;
        return -1;
    }
    return 0;
}

}  // namespace kvapp
