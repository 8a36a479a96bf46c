#pragma once
// libcurl under the request layer: the one place that sets a transfer up, so that every request
// keeps the same rules (http and https only, certificates always validated, a connect time-out
// and a low-speed abort, the proxy only when asked for).
//
// Test settings, read from the environment at each request:
//   TRNVL_TEST_CA_FILE             a CA file that replaces the system's certificate store
//   TRNVL_TEST_CONNECT_TIMEOUT_MS  connect time-out (default 30 s)
//   TRNVL_TEST_LOW_SPEED_TIME_S    seconds in which no byte moves before a transfer is given up (default
//                                  120); an upload's answer is waited for without a limit

#include <chrono>
#include <cstdint>
#include <curl/curl.h>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace net {

struct TransferLimits {
    std::chrono::milliseconds connectTimeout{30000};
    std::chrono::seconds lowSpeedTime{120};
};

// The limits in force: those set by set_transfer_limits, else the environment's, else the defaults.
TransferLimits transfer_limits();
void set_transfer_limits(const TransferLimits& limits);
void reset_transfer_limits();

// An answer kept in memory (form POST, upload) larger than this is refused as invalid.
inline constexpr std::size_t kMaxAnswerBytes = 16u * 1024u * 1024u;

struct UrlInfo {
    std::string scheme; // "http" or "https"
    std::string host;
    bool https = false;
    bool userInfo = false; // the URL names a user or password
};

// A server's text answer as UTF-8, decoded by the charset of its Content-Type: UTF-8, or
// Windows-1252 for the single-byte Western charsets (ISO-8859-1 and US-ASCII included, as browsers
// read them), any other charset through the C library's conversion. Without a charset, or with one
// that does not fit the bytes, UTF-8 when the bytes are valid UTF-8, else Windows-1252. Ill-formed
// UTF-8 in an answer declared UTF-8 becomes U+FFFD.
std::string answer_to_utf8(std::string_view body, std::string_view contentType);

// Splits and checks a URL; returns 0, err::invalidUrl or err::unrecognizedScheme.
std::uint32_t split_url(const std::string& url, UrlInfo& out);

// 127.0.0.0/8, ::1 or "localhost".
bool is_loopback_host(std::string_view host);

// Credentials travel only over https, or over plain http straight to loopback (tests, demo).
bool credentials_allowed(const UrlInfo& url, bool useProxy);

// One libcurl easy handle with the common options set; owned for one request.
class Transfer {
public:
    Transfer(); // throws MyInternetException when libcurl cannot make a handle
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    CURL* handle() const { return m_h; }
    // URL, user agent, proxy choice, protocols, certificate checks, time-outs, HTTP/1.0; no redirects.
    void setup(const std::string& url, const std::string& userAgent, bool useProxy);
    // A GET may follow up to five redirects, only to http or https (https only from https).
    void follow_redirects(const UrlInfo& info);
    // Asked about once a second and at every piece of data; true stops the transfer at once.
    void set_cancel_check(std::function<bool()> check) { m_cancelCheck = std::move(check); }
    // An upload of size bytes: the no-progress limit holds until the peer has the whole body (it
    // acknowledged every byte, or its answer began); from then on the wait for the answer ends
    // only when TCP keep-alive finds the peer gone.
    void guard_body_only(curl_off_t size);
    // The upload's answer has begun: once the whole body was handed over, the peer has read it.
    void answer_began();
    // Whether the peer has the whole body of the upload.
    bool body_delivered() const { return m_bodyDelivered; }
    // Replaces the request headers (curl's own stay unless named with an empty value).
    void set_headers(std::initializer_list<const char*> headers);
    CURLcode perform();
    // The code of a failed transfer, from the fault table; a stalled transfer is a time-out.
    std::uint32_t failure_code(CURLcode rc) const;
    long response_code() const;
    // The Content-Type of the answer; empty when the server named none.
    std::string content_type() const;
    const char* detail() const { return m_error; }

private:
    static int on_progress(void* user, curl_off_t, curl_off_t downNow, curl_off_t, curl_off_t upNow);
    static int on_socket(void* user, curl_socket_t fd, curlsocktype purpose);
    static int on_close(void* user, curl_socket_t fd);
    // Whether the socket holds no byte the peer has not acknowledged; unacked receives the count.
    static bool peer_has_all(curl_socket_t fd, long& unacked);
    // Once the body is handed over: marks it delivered when the peer has it all, else counts a
    // shrinking queue as progress.
    void check_delivered(curl_socket_t fd);
    bool all_handed_over() const;
    void delivered();

    CURL* m_h = nullptr;
    std::function<bool()> m_cancelCheck;
    std::chrono::steady_clock::duration m_stallLimit{};
    std::chrono::steady_clock::time_point m_lastMove;
    curl_off_t m_down = 0;
    curl_off_t m_up = 0;
    bool m_stalled = false;
    curl_off_t m_bodySize = -1;   // an upload's body size; -1: the limit guards the whole transfer
    bool m_bodyDelivered = false; // and the peer has acknowledged them all, or answered
    long m_outq = -1;
    curl_socket_t m_socket = CURL_SOCKET_BAD; // the upload's connection // bytes the peer has not yet
                                              // acknowledged, while they are waited for
    curl_slist* m_headers = nullptr;
    char m_error[CURL_ERROR_SIZE] = {};
};

} // namespace net
