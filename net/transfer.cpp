#include "net/transfer.h"

#include "net/MyInternetException.h"
#include "net/error_codes.h"
#include "platform/codepage.h"
#include "platform/lock.h"
#include "platform/number.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <linux/sockios.h>
#include <malloc.h>
#include <mutex>
#include <optional>
#include <sys/ioctl.h>
#include <unistd.h>

namespace net {

namespace {

std::mutex g_limitsMutex;
std::optional<TransferLimits> g_limits;

long env_number(const char* name, long fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v)
        return fallback;
    auto n = platform::parse_int_exact(v);
    return n && *n > 0 && *n < 86400000 ? static_cast<long>(*n) : fallback;
}

// libcurl's blocks are cleared before they go back: a request body copied into one of them (a login
// form with its password) must not stay behind in freed memory.
void clearing_free(void* p) {
    if (p) {
        ::explicit_bzero(p, ::malloc_usable_size(p));
        std::free(p);
    }
}

void* clearing_realloc(void* p, std::size_t n) {
    if (!p)
        return std::malloc(n);
    if (n == 0) {
        clearing_free(p);
        return nullptr;
    }
    const std::size_t alt = ::malloc_usable_size(p);
    if (n <= alt)
        return p;
    void* q = std::malloc(n);
    if (!q)
        return nullptr;
    std::memcpy(q, p, alt);
    clearing_free(p);
    return q;
}

char* clearing_strdup(const char* s) {
    const std::size_t n = std::strlen(s) + 1;
    auto* q = static_cast<char*>(std::malloc(n));
    if (q)
        std::memcpy(q, s, n);
    return q;
}

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] {
        curl_global_init_mem(CURL_GLOBAL_DEFAULT, std::malloc, clearing_free, clearing_realloc,
                             clearing_strdup, std::calloc);
    });
}

struct UrlHandle {
    CURLU* h = curl_url();
    ~UrlHandle() { curl_url_cleanup(h); }
};

std::string url_part(CURLU* h, CURLUPart part) {
    char* s = nullptr;
    if (curl_url_get(h, part, &s, 0) != CURLUE_OK || !s)
        return {};
    std::string out(s);
    curl_free(s);
    return out;
}

// The charset parameter of a Content-Type, lower case and without quotes; empty when there is none.
std::string charset_of(std::string_view contentType) {
    std::string lower(contentType);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (std::size_t semi = lower.find(';'); semi != std::string::npos; semi = lower.find(';', semi + 1)) {
        std::size_t b = lower.find_first_not_of(" \t", semi + 1);
        if (b == std::string::npos || lower.compare(b, 8, "charset=") != 0)
            continue;
        std::string value = lower.substr(b + 8);
        value = value.substr(0, value.find(';'));
        value.erase(value.find_last_not_of(" \t") + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return {};
}

// The text in another charset as UTF-8 through the C library; nothing when the charset is not
// known to it or the text is not valid in it.
std::optional<std::string> iconv_to_utf8(std::string_view body, const std::string& charset) {
    iconv_t cd = iconv_open("UTF-8", charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    std::string out(body.size() * 4 + 4, '\0');
    char* in = const_cast<char*>(body.data()); // iconv's interface; it does not write the input
    std::size_t inLeft = body.size();
    char* dst = out.data();
    std::size_t outLeft = out.size();
    std::size_t rc = iconv(cd, &in, &inLeft, &dst, &outLeft);
    iconv_close(cd);
    if (rc == static_cast<std::size_t>(-1) || inLeft != 0)
        return std::nullopt;
    out.resize(out.size() - outLeft);
    return out;
}

} // namespace

std::string answer_to_utf8(std::string_view body, std::string_view contentType) {
    static constexpr std::string_view kUtf8[] = {"utf-8", "utf8"};
    static constexpr std::string_view kWestern[] = {"windows-1252", "cp1252",     "x-cp1252", "iso-8859-1",
                                                    "iso8859-1",    "iso_8859-1", "latin1",   "l1",
                                                    "us-ascii",     "ascii"};
    const std::string charset = charset_of(contentType);
    auto among = [&](const auto& names) {
        return std::find(std::begin(names), std::end(names), charset) != std::end(names);
    };
    if (among(kUtf8))
        return platform::valid_utf8(body);
    if (among(kWestern))
        return platform::cp1252_to_utf8(body);
    if (!charset.empty())
        if (auto text = iconv_to_utf8(body, charset))
            return *text;
    return platform::is_valid_utf8(body) ? std::string(body) : platform::cp1252_to_utf8(body);
}

TransferLimits transfer_limits() {
    std::lock_guard lock(g_limitsMutex);
    if (g_limits)
        return *g_limits;
    TransferLimits l;
    l.connectTimeout = std::chrono::milliseconds(
        env_number("TRNVL_TEST_CONNECT_TIMEOUT_MS", static_cast<long>(l.connectTimeout.count())));
    l.lowSpeedTime = std::chrono::seconds(
        env_number("TRNVL_TEST_LOW_SPEED_TIME_S", static_cast<long>(l.lowSpeedTime.count())));
    return l;
}

void set_transfer_limits(const TransferLimits& limits) {
    std::lock_guard lock(g_limitsMutex);
    g_limits = limits;
}

void reset_transfer_limits() {
    std::lock_guard lock(g_limitsMutex);
    g_limits.reset();
}

std::uint32_t split_url(const std::string& url, UrlInfo& out) {
    global_init();
    UrlHandle u;
    if (!u.h)
        return err::internalError;
    // Parsed with any scheme allowed, so that a foreign scheme is told apart from a broken URL.
    if (curl_url_set(u.h, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return err::invalidUrl;
    out.scheme = url_part(u.h, CURLUPART_SCHEME);
    out.host = url_part(u.h, CURLUPART_HOST);
    out.userInfo = !url_part(u.h, CURLUPART_USER).empty() || !url_part(u.h, CURLUPART_PASSWORD).empty();
    if (out.scheme != "http" && out.scheme != "https")
        return err::unrecognizedScheme;
    if (out.host.empty())
        return err::invalidUrl;
    out.https = out.scheme == "https";
    return 0;
}

bool is_loopback_host(std::string_view host) {
    if (host == "localhost")
        return true;
    std::string h(host);
    if (h.size() > 2 && h.front() == '[' && h.back() == ']')
        h = h.substr(1, h.size() - 2);
    in_addr v4{};
    if (inet_pton(AF_INET, h.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, h.c_str(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

bool credentials_allowed(const UrlInfo& url, bool useProxy) {
    return url.https || (!useProxy && is_loopback_host(url.host));
}

Transfer::Transfer() {
    global_init();
    m_h = curl_easy_init();
    if (!m_h)
        THROW_INTERNET(err::internalError);
}

Transfer::~Transfer() {
    if (m_h)
        curl_easy_cleanup(m_h);
    curl_slist_free_all(m_headers);
}

namespace {
template <typename T> void opt(CURL* h, CURLoption o, T value) {
    if (curl_easy_setopt(h, o, value) != CURLE_OK)
        THROW_INTERNET(err::internalError);
}
} // namespace

void Transfer::setup(const std::string& url, const std::string& userAgent, bool useProxy) {
    opt(m_h, CURLOPT_ERRORBUFFER, m_error);
    opt(m_h, CURLOPT_URL, url.c_str());
    opt(m_h, CURLOPT_PROTOCOLS_STR, "http,https");
    opt(m_h, CURLOPT_FOLLOWLOCATION, 0L);
    opt(m_h, CURLOPT_NOSIGNAL, 1L);
    opt(m_h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    opt(m_h, CURLOPT_USERAGENT, userAgent.c_str());
    // An empty proxy name turns every proxy off, also one named by the environment.
    if (!useProxy)
        opt(m_h, CURLOPT_PROXY, "");
    opt(m_h, CURLOPT_SSL_VERIFYPEER, 1L);
    opt(m_h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (const char* ca = std::getenv("TRNVL_TEST_CA_FILE"); ca && *ca) {
        opt(m_h, CURLOPT_CAINFO, ca);
        opt(m_h, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    TransferLimits limits = transfer_limits();
    opt(m_h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connectTimeout.count()));
    // libcurl's own low-speed check averages over several seconds; a transfer in which no byte
    // moves is caught here to the second instead.
    m_stallLimit = limits.lowSpeedTime;
    opt(m_h, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
    opt(m_h, CURLOPT_XFERINFODATA, this);
    opt(m_h, CURLOPT_NOPROGRESS, 0L);
}

bool Transfer::peer_has_all(curl_socket_t fd, long& unacked) {
    // What the peer has not acknowledged yet, sent or not. The count survives a reset or a close
    // of the connection: an empty queue means the peer had every byte before it went.
    int queued = 0;
    if (fd == CURL_SOCKET_BAD || ::ioctl(fd, SIOCOUTQ, &queued) != 0)
        return false;
    unacked = queued;
    return queued == 0;
}

bool Transfer::all_handed_over() const {
    // libcurl counts what the connection has taken; the read callback's last piece may still
    // wait in libcurl's own buffer.
    curl_off_t up = 0;
    return m_bodySize >= 0 && curl_easy_getinfo(m_h, CURLINFO_SIZE_UPLOAD_T, &up) == CURLE_OK &&
           up >= m_bodySize;
}

void Transfer::check_delivered(curl_socket_t fd) {
    long unacked = 0;
    if (m_bodyDelivered || !all_handed_over())
        return;
    if (peer_has_all(fd, unacked)) {
        delivered();
    } else if (unacked != m_outq) {
        m_outq = unacked; // the peer is still taking bytes
        m_lastMove = std::chrono::steady_clock::now();
    }
}

void Transfer::delivered() {
    m_bodyDelivered = true;
    platform::halt_point("body-sent");
}

void Transfer::answer_began() {
    if (!m_bodyDelivered && all_handed_over())
        delivered();
}

int Transfer::on_socket(void* user, curl_socket_t fd, curlsocktype) {
    static_cast<Transfer*>(user)->m_socket = fd;
    return CURL_SOCKOPT_OK;
}

int Transfer::on_close(void* user, curl_socket_t fd) {
    // The last look at the connection: a peer that took the whole body and then closed or reset
    // it before any progress report saw that still had it all.
    auto* t = static_cast<Transfer*>(user);
    t->check_delivered(fd);
    if (fd == t->m_socket)
        t->m_socket = CURL_SOCKET_BAD;
    return ::close(fd);
}

int Transfer::on_progress(void* user, curl_off_t, curl_off_t downNow, curl_off_t, curl_off_t upNow) {
    auto* t = static_cast<Transfer*>(user);
    if (t->m_cancelCheck && t->m_cancelCheck())
        return 1;
    // Every byte handed to the connection may still wait in the socket buffers, up to a megabyte,
    // for a peer that stopped reading: the limit holds until the peer has them all.
    if (t->m_bodySize >= 0 && upNow >= t->m_bodySize && !t->m_bodyDelivered)
        t->check_delivered(t->m_socket);
    if (t->m_bodyDelivered)
        return 0; // waiting for the answer: no limit
    auto now = std::chrono::steady_clock::now();
    if (downNow != t->m_down || upNow != t->m_up) {
        t->m_down = downNow;
        t->m_up = upNow;
        t->m_lastMove = now;
    } else if (now - t->m_lastMove >= t->m_stallLimit) {
        t->m_stalled = true;
        return 1;
    }
    return 0;
}

void Transfer::guard_body_only(curl_off_t size) {
    m_bodySize = size;
    // The connection's socket, whose queue tells whether the peer has every byte.
    opt(m_h, CURLOPT_SOCKOPTFUNCTION, &Transfer::on_socket);
    opt(m_h, CURLOPT_SOCKOPTDATA, this);
    opt(m_h, CURLOPT_CLOSESOCKETFUNCTION, &Transfer::on_close);
    opt(m_h, CURLOPT_CLOSESOCKETDATA, this);
    // A peer that is gone without a word is found by keep-alive probes, not by a time limit.
    opt(m_h, CURLOPT_TCP_KEEPALIVE, 1L);
    opt(m_h, CURLOPT_TCP_KEEPIDLE, 60L);
    opt(m_h, CURLOPT_TCP_KEEPINTVL, 20L);
}

void Transfer::follow_redirects(const UrlInfo& info) {
    opt(m_h, CURLOPT_FOLLOWLOCATION, 1L);
    opt(m_h, CURLOPT_MAXREDIRS, 5L);
    opt(m_h, CURLOPT_REDIR_PROTOCOLS_STR, info.https ? "https" : "http,https");
}

void Transfer::set_headers(std::initializer_list<const char*> headers) {
    curl_slist_free_all(m_headers);
    m_headers = nullptr;
    for (const char* h : headers) {
        curl_slist* next = curl_slist_append(m_headers, h);
        if (!next)
            THROW_INTERNET(err::internalError);
        m_headers = next;
    }
    opt(m_h, CURLOPT_HTTPHEADER, m_headers);
}

CURLcode Transfer::perform() {
    m_lastMove = std::chrono::steady_clock::now();
    m_stalled = false;
    m_bodyDelivered = false;
    m_outq = -1;
    return curl_easy_perform(m_h);
}

std::string Transfer::content_type() const {
    const char* type = nullptr;
    curl_easy_getinfo(m_h, CURLINFO_CONTENT_TYPE, &type);
    return type ? type : "";
}

long Transfer::response_code() const {
    long code = 0;
    curl_easy_getinfo(m_h, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

std::uint32_t Transfer::failure_code(CURLcode rc) const {
    if (m_stalled) // the same as libcurl's own time-out
        rc = CURLE_OPERATION_TIMEDOUT;
    long verify = -1;
    curl_easy_getinfo(m_h, CURLINFO_SSL_VERIFYRESULT, &verify);
    long status = response_code();
    return code_from_curl(rc, verify, status >= 300 && status < 400);
}

} // namespace net
