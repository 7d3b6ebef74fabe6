/*
 * Sends HTTPS requests to localhost through libcurl and gathers the result, status, body and
 * apns-id of each answer. A Transfer holds one request, and curl refers back to it by raw pointer.
 * The batch and continuous calls put transfers on the client's one multi handle, drive it in a
 * perform and poll loop, and let collectFinished take the completed ones off. The HTTP/1.1 call
 * runs its easy handle alone, outside the multi handle.
 */
#include "ProviderClient.h"

#include <strings.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace corvane::pushd::testing {

namespace {

// Owns one request's easy handle and header list. curl holds this object's address as callback
// data, so it must not move while the handle is in use; the deleted copy operations also rule out
// moves.
struct Transfer {
    int index = 0;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    ProviderAnswer answer;
    bool done = false;

    Transfer() = default;
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    ~Transfer() {
        curl_slist_free_all(headers);
        if (easy != nullptr) {
            curl_easy_cleanup(easy);
        }
    }
};

// curl may deliver one body in several pieces, so each is appended. Returning a count other than
// the one received would make curl abort the transfer.
std::size_t collectBody(char* data, std::size_t size, std::size_t count, void* transfer) {
    static_cast<Transfer*>(transfer)->answer.body.append(data, size * count);
    return size * count;
}

// Called once per header line; "apns-id: 42\r\n" is stored as "42". Other lines are accepted and
// ignored.
std::size_t collectHeader(char* data, std::size_t size, std::size_t count, void* transfer) {
    std::string_view line(data, size * count);
    constexpr std::string_view name = "apns-id:";
    // The line is not null-terminated, so its length is checked before the prefix is compared.
    // Header names are case-insensitive.
    if (line.size() > name.size() && strncasecmp(line.data(), name.data(), name.size()) == 0) {
        line.remove_prefix(name.size());
        while (!line.empty() && (line.front() == ' ')) {
            line.remove_prefix(1);
        }
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
            line.remove_suffix(1);
        }
        static_cast<Transfer*>(transfer)->answer.apnsId = std::string(line);
    }
    return size * count;
}

void initializeCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Builds a request ready for either a multi handle or curl_easy_perform. The caller must keep the
// result alive until curl is done with it.
std::unique_ptr<Transfer> makeTransfer(std::uint16_t port, const std::filesystem::path& caFile,
                                       const ProviderCall& call, long httpVersion) {
    auto transfer = std::make_unique<Transfer>();
    CURL* easy = curl_easy_init();
    if (easy == nullptr) {
        throw std::runtime_error("curl_easy_init failed");
    }
    // Stored at once so that the destructor frees the handle if anything below throws.
    transfer->easy = easy;
    const auto url = "https://localhost:" + std::to_string(port) + call.path;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, httpVersion);
    // Waits to learn whether a connection being set up can multiplex, rather than opening another
    // beside it.
    curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, call.method.c_str());
    if (call.method == "POST") {
        // The size must be set before the body: curl copies that many bytes at the next call, and
        // without it would stop at the first null byte.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(call.body.size()));
        curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, call.body.c_str());
    }
    // Without these curl adds its own accept and content-type headers; the provider API
    // does not look at them, but the tests send only what a relay sends.
    transfer->headers = curl_slist_append(transfer->headers, "Expect:");
    // curl reads a name with nothing after the colon, such as "Expect:" above, as an order to
    // leave that header out.
    for (const auto& header : call.headers) {
        transfer->headers = curl_slist_append(transfer->headers, header.c_str());
    }
    // curl keeps this pointer without copying the list, which is why the Transfer owns it.
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headers);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collectBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, collectHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
    // Lets collectFinished get from a bare easy handle back to its Transfer.
    curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());
    return transfer;
}

// The status stays 0 when no response came. The HTTP version is curl's own constant: HTTP/2 reads
// as CURL_HTTP_VERSION_2_0, which is 3.
void finish(Transfer& transfer, CURLcode result) {
    transfer.done = true;
    transfer.answer.result = result;
    curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &transfer.answer.status);
    curl_easy_getinfo(transfer.easy, CURLINFO_HTTP_VERSION, &transfer.answer.httpVersion);
}

// Finishes every transfer curl reports done, counts the connections it opened, takes it off
// `multi` and hands it to `onDone`, which may destroy it.
template <typename OnDone>
void collectFinished(CURLM* multi, long& connectionsOpened, OnDone&& onDone) {
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg != CURLMSG_DONE) {
            continue;
        }
        Transfer* transfer = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
        // The result must be read before the handle is removed below, since that invalidates
        // `message`.
        finish(*transfer, message->data.result);
        long connects = 0;
        // Counts just the connections this transfer had to open: ten calls sharing one new
        // connection add 1 in total.
        curl_easy_getinfo(transfer->easy, CURLINFO_NUM_CONNECTS, &connects);
        connectionsOpened += connects;
        curl_multi_remove_handle(multi, transfer->easy);
        onDone(*transfer);
    }
}

}  // namespace

std::string ProviderAnswer::reason() const {
    const auto document = json();
    return document.is_object() && document.contains("reason") && document["reason"].is_string()
               ? document["reason"].get<std::string>()
               : std::string();
}

nlohmann::json ProviderAnswer::json() const {
    // With exceptions turned off, an empty or malformed body gives a discarded value, which
    // is_object() rejects in reason().
    return nlohmann::json::parse(body, nullptr, false);
}

ProviderClient::ProviderClient(std::uint16_t port, std::filesystem::path caFile)
    : port_(port), caFile_(std::move(caFile)) {
    initializeCurl();
    multi_ = curl_multi_init();
    curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    // Further transfers share this connection or wait for it. A closed one can still be replaced,
    // so the count of opened connections can pass 1.
    curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, 1L);
    curl_multi_setopt(multi_, CURLMOPT_MAX_CONCURRENT_STREAMS, 1000L);
}

ProviderClient::~ProviderClient() {
    curl_multi_cleanup(multi_);
}

ProviderAnswer ProviderClient::call(const ProviderCall& call) {
    return callAll({call}).front();
}

std::vector<ProviderAnswer> ProviderClient::callAll(const std::vector<ProviderCall>& calls) {
    std::vector<std::unique_ptr<Transfer>> transfers;
    for (const auto& call : calls) {
        transfers.push_back(makeTransfer(port_, caFile_, call, CURL_HTTP_VERSION_2TLS));
        // Nothing is sent until the first perform, so the whole batch starts together.
        curl_multi_add_handle(multi_, transfers.back()->easy);
    }
    std::size_t remaining = transfers.size();
    while (remaining > 0) {
        int running = 0;
        if (curl_multi_perform(multi_, &running) != CURLM_OK) {
            break;
        }
        collectFinished(multi_, connectionsOpened_, [&](Transfer&) { --remaining; });
        if (remaining > 0) {
            // Sleeps until a socket is ready, one second at most; skipped after the last answer so
            // as not to delay the return.
            curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
        }
    }
    std::vector<ProviderAnswer> answers;
    for (auto& transfer : transfers) {
        // Reached when perform failed. The explicit error keeps an unfinished call from showing
        // the default CURLE_OK.
        if (!transfer->done) {
            curl_multi_remove_handle(multi_, transfer->easy);
            transfer->answer.result = CURLE_ABORTED_BY_CALLBACK;
        }
        answers.push_back(std::move(transfer->answer));
    }
    return answers;
}

// With `total` 5 and `inFlight` 2, calls 0 and 1 start first and each answer starts the next, up
// to 4. Later calls start only from an answer, so `inFlight` must be at least 1. An HTTP error
// status does not make the result false.
bool ProviderClient::callContinuously(
    int total, int inFlight, const std::function<ProviderCall(int)>& makeCall,
    const std::function<void(int, const ProviderAnswer&)>& onAnswer) {
    // Keyed by address so that the callback, given just a reference, can find and destroy the
    // owner.
    std::map<Transfer*, std::unique_ptr<Transfer>> open;
    int started = 0;
    int finished = 0;
    bool ok = true;
    const auto startNext = [&] {
        auto transfer = makeTransfer(port_, caFile_, makeCall(started), CURL_HTTP_VERSION_2TLS);
        transfer->index = started++;
        curl_multi_add_handle(multi_, transfer->easy);
        open.emplace(transfer.get(), std::move(transfer));
    };
    while (started < std::min(total, inFlight)) {
        startNext();
    }
    while (finished < total) {
        int running = 0;
        if (curl_multi_perform(multi_, &running) != CURLM_OK) {
            ok = false;
            break;
        }
        collectFinished(multi_, connectionsOpened_, [&](Transfer& transfer) {
            ok = ok && transfer.answer.result == CURLE_OK;
            // The answer must be used before the erase, which destroys `transfer`. Erasing before
            // the next start keeps the number open within `inFlight`.
            onAnswer(transfer.index, transfer.answer);
            open.erase(&transfer);
            ++finished;
            if (started < total) {
                startNext();
            }
        });
        if (finished < total) {
            curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
        }
    }
    // Transfers are left here only after a failed perform; they must leave the multi handle before
    // the map frees them.
    for (auto& [pointer, transfer] : open) {
        curl_multi_remove_handle(multi_, transfer->easy);
    }
    return ok && finished == total;
}

ProviderAnswer ProviderClient::callOverHttp1(std::uint16_t port,
                                             const std::filesystem::path& caFile,
                                             const ProviderCall& call) {
    initializeCurl();
    auto transfer = makeTransfer(port, caFile, call, CURL_HTTP_VERSION_1_1);
    // Blocks until the call ends. The fresh easy handle shares no connection with a client, and
    // connectionsOpened() does not count it.
    finish(*transfer, curl_easy_perform(transfer->easy));
    return std::move(transfer->answer);
}

ProviderCall alertPush(const std::string& deviceToken, const std::string& providerToken,
                       const std::string& payload) {
    return ProviderCall{
        "POST",
        "/3/device/" + deviceToken,
        {"authorization: bearer " + providerToken, "apns-topic: dev.corvane.Corvane",
         "apns-push-type: alert", "apns-priority: 10"},
        payload};
}

}  // namespace corvane::pushd::testing
