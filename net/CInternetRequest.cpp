#include "net/CInternetRequest.h"

#include "net/MyInternetException.h"
#include "net/WorkerThread.h"
#include "net/error_codes.h"
#include "net/texts.h"
#include "net/transfer.h"
#include "platform/file.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <strings.h>

using net::Transfer;
using net::UrlInfo;

namespace {

constexpr std::size_t kStueck = 1024;             // download piece
constexpr double kLaengeUnbekannt = 4294967295.0; // length assumed when the server names none

void post(platform::MessageTarget* target, unsigned id, std::intptr_t wparam) {
    if (target)
        target->post(platform::Message{id, wparam, 0, {}});
}

// The URL of a request, checked, and the credentials rule applied.
UrlInfo checked_url(const CInternetRequest& r) {
    UrlInfo info;
    if (std::uint32_t code = net::split_url(r.m_url, info))
        THROW_INTERNET(code);
    bool credentials = r.m_zugangsdaten || !r.m_benutzer.empty() || !r.m_passwort.empty() || info.userInfo;
    if (credentials && !net::credentials_allowed(info, r.m_useProxy))
        THROW_INTERNET(net::err::postIsNonSecure);
    return info;
}

void set_login(Transfer& t, const CInternetRequest& r) {
    if (!r.m_benutzer.empty())
        curl_easy_setopt(t.handle(), CURLOPT_USERNAME, r.m_benutzer.c_str());
    if (!r.m_passwort.empty())
        curl_easy_setopt(t.handle(), CURLOPT_PASSWORD, r.m_passwort.c_str());
}

struct Antwort {
    std::string* text;
    bool zuGross = false;
};

size_t append_answer(char* data, size_t size, size_t n, void* user) {
    auto* a = static_cast<Antwort*>(user);
    size_t len = size * n;
    if (a->text->size() + len > net::kMaxAnswerBytes) {
        a->zuGross = true;
        return 0; // ends the transfer
    }
    a->text->append(data, len);
    return len;
}

void end_request(CInternetRequest* r, long status, const char* generalText) {
    net::settle_result(r->m_result, r->m_fehlerText, r->m_httpStatus, status, generalText,
                       net::texts().offline);
    if (r->m_pDoneEvent)
        r->m_pDoneEvent->set();
    post(r->m_pNotifyWnd, WM_REQUEST_DONE, 0);
}

// State of one download between libcurl's callbacks.
struct Download {
    Download(CInternetRequest* request, CURL* handle) : r(request), h(handle) {}

    CInternetRequest* r;
    CURL* h;
    platform::File datei;
    std::optional<platform::FileException> dateiFehler;
    bool abgebrochen = false;
    bool location = false;   // the answer being read names a redirect target
    bool angenommen = false; // the final answer is a 200: its body is the file
    double laenge = kLaengeUnbekannt;
    double empfangen = 0;
    char stueck[kStueck];
    std::size_t stueckLen = 0;

    bool cancel_requested() const { return r->m_pCancelEvent && r->m_pCancelEvent->is_set(); }

    // The target file is created once the final answer's status and length are known.
    bool open_target() {
        if (datei.is_open())
            return true;
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        angenommen = status == 200;
        curl_off_t len = -1;
        curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
        laenge = len >= 0 ? static_cast<double>(len) : kLaengeUnbekannt;
        try {
            datei = platform::File(r->m_zielDatei, r->m_zielNeu ? platform::File::Mode::create_exclusive
                                                                : platform::File::Mode::create);
            return true;
        } catch (const platform::FileException& e) {
            dateiFehler = e;
            return false;
        }
    }

    // Only the body of an accepted answer moves the bar: an error page leaves it where it stood.
    void progress() {
        if (angenommen)
            PostDownloadProgress(r, laenge > 0 ? empfangen * 100.0 / laenge : 0.0);
    }

    static size_t on_header(char* data, size_t size, size_t n, void* user) {
        auto* d = static_cast<Download*>(user);
        std::string_view line(data, size * n);
        if (line.starts_with("HTTP/")) {
            d->location = false;
        } else if (line.size() >= 9 && strncasecmp(line.data(), "location:", 9) == 0) {
            d->location = true;
        } else if (line == "\r\n" || line == "\n") {
            long status = 0;
            curl_easy_getinfo(d->h, CURLINFO_RESPONSE_CODE, &status);
            bool followed = status >= 300 && status < 400 && d->location;
            if (!followed && !d->open_target())
                return 0;
        }
        return size * n;
    }

    // One piece of the answer: the cancel test before it, progress after it, then into the file.
    bool piece(const char* data, std::size_t len) {
        if (cancel_requested()) {
            abgebrochen = true;
            return false;
        }
        empfangen += static_cast<double>(len);
        progress();
        try {
            datei.write(data, len);
        } catch (const platform::FileException& e) {
            dateiFehler = e;
            return false;
        }
        return true;
    }

    // The answer arrives in chunks of any size; it is passed on in full pieces of 1024 bytes.
    static size_t on_body(char* data, size_t size, size_t n, void* user) {
        auto* d = static_cast<Download*>(user);
        std::size_t len = size * n;
        if (!d->open_target())
            return 0;
        for (std::size_t pos = 0; pos < len;) {
            std::size_t take = std::min(kStueck - d->stueckLen, len - pos);
            std::memcpy(d->stueck + d->stueckLen, data + pos, take);
            d->stueckLen += take;
            pos += take;
            if (d->stueckLen == kStueck) {
                d->stueckLen = 0;
                if (!d->piece(d->stueck, kStueck))
                    return 0;
            }
        }
        return len;
    }
};

} // namespace

void CInternetRequest::CreateEvents() {
    m_pStartEvent = std::make_unique<platform::Event>(false, true);
    m_pDoneEvent = std::make_unique<platform::Event>(false, false);
    m_pCancelEvent = std::make_unique<platform::Event>(false, false);
    m_pCancelledEvent = std::make_unique<platform::Event>(false, false);
}

int PostRequest(CInternetRequest* r) {
    r->m_result = 0;
    r->m_fehlerText.clear();
    r->m_httpStatus = 0;
    long status = 0;
    try {
        UrlInfo info = checked_url(*r);
        Transfer t;
        t.setup(r->m_url, r->m_userAgent, r->m_useProxy);
        set_login(t, *r);
        t.set_headers({"Content-Type:application/x-www-form-urlencoded"});
        curl_easy_setopt(t.handle(), CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(r->m_formDaten.size()));
        curl_easy_setopt(t.handle(), CURLOPT_POSTFIELDS, r->m_formDaten.c_str());
        r->m_antwort.clear();
        r->m_cookies.clear();
        // The cookie engine keeps what the answer sets (a login's session for the embedded browser).
        curl_easy_setopt(t.handle(), CURLOPT_COOKIEFILE, "");
        // A record with a cancel event can be stopped by its owner (a window going away while
        // its background request runs); the outcome is then of no interest to anyone.
        t.set_cancel_check([r] { return r->m_pCancelEvent && r->m_pCancelEvent->is_set(); });
        Antwort antwort{&r->m_antwort};
        curl_easy_setopt(t.handle(), CURLOPT_WRITEFUNCTION, append_answer);
        curl_easy_setopt(t.handle(), CURLOPT_WRITEDATA, &antwort);
        CURLcode rc = t.perform();
        if (antwort.zuGross)
            THROW_INTERNET(net::err::invalidServerResponse);
        if (rc != CURLE_OK)
            THROW_INTERNET(t.failure_code(rc));
        status = t.response_code();
        r->m_antwort = net::answer_to_utf8(r->m_antwort, t.content_type());
        curl_slist* cookies = nullptr;
        if (curl_easy_getinfo(t.handle(), CURLINFO_COOKIELIST, &cookies) == CURLE_OK) {
            for (curl_slist* c = cookies; c; c = c->next)
                r->m_cookies.emplace_back(c->data);
            curl_slist_free_all(cookies);
        }
    } catch (const MyInternetException& e) {
        r->m_result = static_cast<std::int32_t>(e.m_code);
        r->m_fehlerText = e.GetMessageText();
    } catch (const std::exception&) {
        // Whatever happens, the owner must get its end message.
        r->m_result = static_cast<std::int32_t>(net::err::internalError);
    }
    end_request(r, status, net::texts().allgemeinerFehlerPost);
    return 0;
}

int DownloadFile(CInternetRequest* r) {
    r->m_result = 0;
    r->m_fehlerText.clear();
    r->m_httpStatus = 0;
    long status = 0;
    try {
        UrlInfo info = checked_url(*r);
        PostDownloadProgress(r, 0);
        Transfer t;
        t.setup(r->m_url, r->m_userAgent, r->m_useProxy);
        t.follow_redirects(info);
        set_login(t, *r);
        Download d(r, t.handle());
        curl_easy_setopt(t.handle(), CURLOPT_HEADERFUNCTION, &Download::on_header);
        curl_easy_setopt(t.handle(), CURLOPT_HEADERDATA, &d);
        curl_easy_setopt(t.handle(), CURLOPT_WRITEFUNCTION, &Download::on_body);
        curl_easy_setopt(t.handle(), CURLOPT_WRITEDATA, &d);
        // Also while nothing arrives, so that a stalled server can be left at once.
        t.set_cancel_check([&d] {
            if (d.cancel_requested())
                d.abgebrochen = true;
            return d.abgebrochen;
        });
        CURLcode rc = t.perform();
        // The last, partial piece; then the end of the answer counts as one more, empty piece.
        bool fertig = rc == CURLE_OK && !d.abgebrochen && !d.dateiFehler && d.open_target() &&
                      (d.stueckLen == 0 || d.piece(d.stueck, d.stueckLen));
        d.datei.close(); // what was written stays; the caller removes a partial file
        if (d.abgebrochen) {
            // The canceller waits for this thread itself and needs no end message.
            r->m_pCancelEvent->reset();
            if (r->m_pCancelledEvent)
                r->m_pCancelledEvent->set();
            r->m_result = -1;
            return 0;
        }
        if (d.dateiFehler) {
            r->m_result = -2;
        } else if (rc != CURLE_OK) {
            THROW_INTERNET(t.failure_code(rc));
        } else if (fertig) {
            d.progress();
            if (d.angenommen)
                PostDownloadProgress(r, 100);
            status = t.response_code();
        }
    } catch (const MyInternetException& e) {
        r->m_result = static_cast<std::int32_t>(e.m_code);
        r->m_fehlerText = e.GetMessageText();
    } catch (const std::exception&) {
        r->m_result = static_cast<std::int32_t>(net::err::internalError);
    }
    end_request(r, status, net::texts().allgemeinerFehlerGet);
    return 0;
}

void PostDownloadProgress(CInternetRequest* r, double percent) {
    post(r->m_pNotifyWnd, WM_DOWNLOAD_PROGRESS, static_cast<std::intptr_t>(percent));
}

std::string EscapeFormValue(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    constexpr std::size_t kMaxLaenge = 2083;
    std::string out;
    // Room for every byte encoded: the text never moves, so no freed block keeps a piece of it
    // (a password among them).
    out.reserve(std::min(value.size() * 3, kMaxLaenge + 3));
    for (unsigned char c : value) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
        if (out.size() > kMaxLaenge)
            return {};
    }
    return out;
}

PostDataStatus MakePostData(std::string_view text, std::vector<unsigned char>* out) {
    if (!out)
        return PostDataStatus::nullPointer;
    try {
        out->assign(text.begin(), text.end());
    } catch (const std::bad_alloc&) {
        return PostDataStatus::outOfMemory;
    }
    return PostDataStatus::ok;
}

namespace {
void prepare_events(CInternetRequest& r) {
    if (r.m_pStartEvent)
        r.m_pStartEvent->set();
    for (auto* e : {r.m_pDoneEvent.get(), r.m_pCancelEvent.get(), r.m_pCancelledEvent.get()})
        if (e)
            e->reset();
}
} // namespace

bool StartPostRequest(CInternetRequest& r, WorkerThread& worker) {
    if (worker.busy())
        return false;
    prepare_events(r);
    return worker.start([&r] { PostRequest(&r); });
}

bool StartDownload(CInternetRequest& r, WorkerThread& worker) {
    if (worker.busy())
        return false;
    prepare_events(r);
    return worker.start([&r] { DownloadFile(&r); });
}

void CancelDownload(CInternetRequest& r, WorkerThread& worker) {
    if (r.m_pCancelEvent)
        worker.cancel(*r.m_pCancelEvent);
    else
        worker.finished();
}
