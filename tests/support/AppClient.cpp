/*
 * Sends HTTP requests over one libcurl handle and returns status, body and header text together.
 * The constructor sets the options shared by all requests, and send() sets the rest each time,
 * since the handle keeps old values. Keeping the handle is also what lets connections be reused.
 */
#include "AppClient.h"

#include <nlohmann/json.hpp>

namespace corvane::test {

namespace {

// Receives both body and header data; text is the string set for each in send(). Returning less
// than the size given would make libcurl abort the transfer.
std::size_t append(char* data, std::size_t size, std::size_t count, void* text) {
    static_cast<std::string*>(text)->append(data, size * count);
    return size * count;
}

}  // namespace

AppClient::AppClient(const std::filesystem::path& caFile) : easy_(curl_easy_init()) {
    headers_ = curl_slist_append(headers_, "Content-Type: application/json");
    headers_ = curl_slist_append(headers_, "User-Agent: Corvane/1.00 | iPhoneOS 17.2");
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(easy_, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    // Generous: the machine may be busy; the tests wait for events, not for time.
    curl_easy_setopt(easy_, CURLOPT_TIMEOUT, 120L);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &append);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &append);
}

AppClient::~AppClient() {
    // The handle refers to the header list, so it goes first.
    curl_easy_cleanup(easy_);
    curl_slist_free_all(headers_);
}

AppResponse AppClient::send(const std::string& method, const std::string& url,
                            const std::string& body) {
    AppResponse response;
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method.c_str());
    // libcurl keeps this pointer without copying, so body must outlive the transfer. The explicit
    // size lets it contain zero bytes.
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &response.body);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, &response.headers);
    response.result = curl_easy_perform(easy_);
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &response.status);
    curl_easy_getinfo(easy_, CURLINFO_NUM_CONNECTS, &response.newConnections);
    return response;
}

std::string sendBody(const std::string& title, const std::string& subtitle,
                     const std::string& deviceToken) {
    return nlohmann::json{{"title", title}, {"subTitle", subtitle}, {"deviceToken", deviceToken}}
        .dump();
}

}  // namespace corvane::test
