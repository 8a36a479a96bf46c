#include "net/CPostThreadParam.h"

#include "net/MyInternetException.h"
#include "net/WorkerThread.h"
#include "net/error_codes.h"
#include "net/texts.h"
#include "net/transfer.h"
#include "platform/file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fmt/printf.h>
#include <optional>
#include <vector>

using net::texts;

namespace {

constexpr std::int64_t kStueck = 1024; // progress and cancel go by pieces of this size
// libcurl asks for as much as its send buffer holds (64 KiB): the read callback fills it with
// whole pieces straight from the file, so that 1024-byte pieces mean neither 1024-byte writes to
// the connection (nor TLS records of that size) nor a copy of the body in between.

// The state of one upload between libcurl's callbacks.
struct Upload {
    Upload(CPostThreadParam* param, net::Transfer& transfer) : p(param), request(transfer) {}

    CPostThreadParam* p;
    net::Transfer& request;
    platform::File datei;
    std::int64_t groesse = 0;
    std::int64_t gesendet = 0;  // bytes handed to the connection
    bool koerperFertig = false; // the last byte of the body was handed over
    bool abgebrochen = false;
    bool antwortBegonnen = false;
    bool antwortZuGross = false;
    bool geaendert = false; // the file changed while it was sent
    std::int64_t schreibzeit = 0;
    std::optional<platform::FileException> lesefehler;

    // A file that changed since it was opened would arrive as a mix of two versions: it is
    // never handed over whole. Checked before the last byte goes out.
    void check_unchanged() {
        platform::FileStatus st = datei.status();
        if (st.size != groesse || st.write_time_ns != schreibzeit)
            changed();
    }
    [[noreturn]] void changed() {
        geaendert = true;
        throw platform::FileException(platform::FileException::endOfFile, 0, p->m_datei);
    }

    // Before the bytes that end the body leave.
    void before_last_byte() const {
        if (p->m_vorLetztemByte)
            p->m_vorLetztemByte();
    }

    void body_complete() {
        koerperFertig = true;
        p->m_uploadOverEvent.set();
        datei.close();
        SendStatusText(p, texts().wirdVerarbeitet);
    }

    // Connected, the request is about to go out: the body upload begins.
    static int on_start(void* user, char*, char*, int, int) {
        auto* u = static_cast<Upload*>(user);
        PostProgress(u->p, 0);
        SendStatusText(u->p, texts().abrechnungVersendet);
        if (u->groesse == 0) {
            u->before_last_byte();
            u->body_complete();
        }
        return CURL_PREREQFUNC_OK;
    }

    // Fills libcurl's buffer from the file, then goes through the pieces it holds: progress after
    // each full piece and the cancel test after each piece but the one that ends the body. A
    // cancel withdraws the whole buffer.
    static size_t on_read(char* out, size_t size, size_t n, void* user) {
        auto* u = static_cast<Upload*>(user);
        if (u->koerperFertig)
            return 0;
        try {
            const std::size_t want = static_cast<std::size_t>(
                std::min<std::int64_t>(static_cast<std::int64_t>(size * n), u->groesse - u->gesendet));
            const std::size_t got = u->datei.read(out, want);
            if (got == 0) // the file is shorter than when it was opened
                u->changed();
            const std::int64_t ende = u->gesendet + static_cast<std::int64_t>(got);
            if (ende == u->groesse)
                u->check_unchanged();
            for (;;) {
                // Pieces start at multiples of the piece size; the last may be short.
                const std::int64_t stueckEnde = std::min((u->gesendet / kStueck + 1) * kStueck, u->groesse);
                if (stueckEnde > ende) {
                    u->gesendet = ende; // the piece goes on in the next buffer
                    break;
                }
                const bool voll = stueckEnde % kStueck == 0; // the short last piece posts nothing
                u->gesendet = stueckEnde;
                if (voll)
                    PostProgress(u->p,
                                 static_cast<double>(u->gesendet) * 90.0 / static_cast<double>(u->groesse));
                if (u->gesendet == u->groesse) {
                    // Once the whole body is handed over the server may book it: no cancel any more.
                    u->before_last_byte();
                    u->body_complete();
                    break;
                }
                if (u->p->m_cancelEvent.is_set()) {
                    u->p->m_cancelEvent.reset();
                    u->datei.close();
                    u->p->m_uploadOverEvent.set();
                    SendStatusText(u->p, texts().versandUnterbrochen);
                    u->abgebrochen = true;
                    return CURL_READFUNC_ABORT;
                }
                if (u->gesendet == ende)
                    break;
            }
            return got;
        } catch (const platform::FileException& e) {
            u->lesefehler = e;
            return CURL_READFUNC_ABORT;
        }
    }

    static size_t on_header(char* data, size_t size, size_t n, void* user) {
        auto* u = static_cast<Upload*>(user);
        std::string_view line(data, size * n);
        if (line.starts_with("HTTP/")) {
            u->p->m_antwortHeader.clear(); // only the final answer's headers count
            if (u->koerperFertig && !u->antwortBegonnen) {
                u->request.answer_began();
                // The server has taken the whole body and answers. The bar reaches its end only
                // when it accepted it: after a refusal it stays where the upload stopped.
                u->antwortBegonnen = true;
                std::size_t blank = line.find(' ');
                if (blank != std::string_view::npos && line.substr(blank + 1).starts_with("200"))
                    PostProgress(u->p, 100);
                SendStatusText(u->p, texts().wurdeVersendet);
            }
        }
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.remove_suffix(1);
        if (u->p->m_antwortHeader.size() + line.size() + 2 > net::kMaxAnswerBytes) {
            u->antwortZuGross = true;
            return 0;
        }
        u->p->m_antwortHeader.append(line);
        u->p->m_antwortHeader.append("\r\n");
        return size * n;
    }

    static size_t on_body(char* data, size_t size, size_t n, void* user) {
        auto* u = static_cast<Upload*>(user);
        if (u->p->m_antwort.size() + size * n > net::kMaxAnswerBytes) {
            u->antwortZuGross = true;
            return 0;
        }
        u->p->m_antwort.append(data, size * n);
        return size * n;
    }
};

template <typename T> void opt(CURL* h, CURLoption o, T value) {
    if (curl_easy_setopt(h, o, value) != CURLE_OK)
        THROW_INTERNET(net::err::internalError);
}

} // namespace

bool UploadFile(CPostThreadParam* p, net::Transfer& request) {
    Upload u(p, request);
    try {
        // Opened without waiting: a FIFO chosen in the file dialog is refused at once instead of
        // holding the worker, and with it a cancel that waits for the worker's end.
        u.datei = platform::File(p->m_datei, platform::File::Mode::read);
        platform::FileStatus st = u.datei.status();
        u.groesse = st.size;
        u.schreibzeit = st.write_time_ns;
    } catch (const platform::FileException& e) {
        SendStatusText(p, texts().fehlerBeimVersenden);
        u.datei.close();
        THROW_INTERNET(net::code_from_errno(e.m_lOsError));
    }

    CURL* h = request.handle();
    opt(h, CURLOPT_POST, 1L);
    opt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(u.groesse));
    // The no-progress limit guards the body only: once its last byte is out, the server may take
    // as long as it needs to book and answer, while the connection lives.
    request.guard_body_only(static_cast<curl_off_t>(u.groesse));
    opt(h, CURLOPT_READFUNCTION, &Upload::on_read);
    opt(h, CURLOPT_READDATA, &u);
    opt(h, CURLOPT_PREREQFUNCTION, &Upload::on_start);
    opt(h, CURLOPT_PREREQDATA, &u);
    opt(h, CURLOPT_HEADERFUNCTION, &Upload::on_header);
    opt(h, CURLOPT_HEADERDATA, &u);
    opt(h, CURLOPT_WRITEFUNCTION, &Upload::on_body);
    opt(h, CURLOPT_WRITEDATA, &u);
    // The body is the file's bytes as they are: no content type of a form.
    request.set_headers({"Content-Type:"});
    // A server that stops taking bytes means libcurl never asks for the next piece; the transfer's
    // periodic check then sees the cancel, as long as the body is not complete.
    request.set_cancel_check([&u] {
        if (u.koerperFertig || !u.p->m_cancelEvent.is_set())
            return false;
        u.p->m_cancelEvent.reset();
        u.datei.close();
        u.p->m_uploadOverEvent.set();
        SendStatusText(u.p, texts().versandUnterbrochen);
        u.abgebrochen = true;
        return true;
    });

    CURLcode rc = request.perform();
    // The last byte was handed over, but the peer went before it had them all (a reset, a time-out
    // of a peer that stopped reading): it cannot have booked the batch.
    if (u.koerperFertig && !request.body_delivered() && p->m_nichtAngekommen)
        p->m_nichtAngekommen();
    if (u.abgebrochen)
        return false;
    if (rc != CURLE_OK || u.lesefehler || u.antwortZuGross) {
        if (!u.koerperFertig) {
            SendStatusText(p, texts().fehlerBeimVersenden);
            u.datei.close();
        }
        if (u.geaendert)
            p->m_fehlerText = fmt::sprintf(texts().dateiGeaendert, p->m_datei);
        if (u.lesefehler)
            throw *u.lesefehler;
        THROW_INTERNET(u.antwortZuGross ? net::err::invalidServerResponse : request.failure_code(rc));
    }
    if (!u.koerperFertig) {
        // The server answered before it had the whole body: never a success.
        SendStatusText(p, texts().fehlerBeimVersenden);
        u.datei.close();
        if (request.response_code() == 200)
            THROW_INTERNET(net::err::connectionAborted);
    }
    return true;
}

int SendThreadProc(CPostThreadParam* p) {
    p->m_result = 0;
    p->m_fehlerText.clear();
    p->m_httpStatus = 0;
    PostProgress(p, 0);
    SendStatusText(p, texts().versandVorbereitet);
    long status = 0;
    try {
        net::UrlInfo info;
        if (std::uint32_t code = net::split_url(p->m_url, info))
            THROW_INTERNET(code);
        // The upload URL carries the session id.
        if (!net::credentials_allowed(info, p->m_useProxy))
            THROW_INTERNET(net::err::postIsNonSecure);
        net::Transfer request;
        request.setup(p->m_url, p->m_userAgent, p->m_useProxy);
        SendStatusText(p, texts().verbindungHergestellt);
        PostUploadStarted(p, 0);
        p->m_antwortHeader.clear();
        p->m_antwort.clear();
        if (UploadFile(p, request)) {
            status = request.response_code();
            p->m_antwort = net::answer_to_utf8(p->m_antwort, request.content_type());
        } else {
            p->m_result = -1;
            p->m_fehlerText = texts().versandAbgebrochen;
        }
    } catch (const MyInternetException& e) {
        p->m_result = static_cast<std::int32_t>(e.m_code);
        p->m_fehlerText = e.GetMessageText();
    } catch (const platform::FileException&) {
        p->m_result = -2;
    } catch (const std::exception&) {
        // Whatever happens, the owner must get its end message.
        p->m_result = static_cast<std::int32_t>(net::err::internalError);
    }
    net::settle_result(p->m_result, p->m_fehlerText, p->m_httpStatus, status, texts().allgemeinerFehlerUpload,
                       nullptr);
    SendStatusText(p, texts().verarbeitungFertig);
    p->m_fertigEvent.set();
    if (p->m_pMsgWnd)
        p->m_pMsgWnd->post(platform::Message{WM_UPLOAD_DONE, 0, 0, {}});
    return 0;
}

void PostProgress(CPostThreadParam* p, double percent) {
    if (p->m_pMsgWnd)
        p->m_pMsgWnd->post(platform::Message{WM_UPLOAD_PROGRESS, static_cast<std::intptr_t>(percent), 0, {}});
}

void SendStatusText(CPostThreadParam* p, const std::string& text) {
    if (p->m_pMsgWnd)
        p->m_pMsgWnd->post(platform::Message{WM_STATUS_TEXT, 0, 0, text});
}

void PostUploadStarted(CPostThreadParam* p, int value) {
    if (p->m_pMsgWnd)
        p->m_pMsgWnd->post(platform::Message{WM_UPLOAD_STARTED, value, 0, {}});
}

bool StartSendThread(CPostThreadParam& p, WorkerThread& worker) {
    if (worker.busy())
        return false;
    p.m_startEvent.set();
    p.m_fertigEvent.reset();
    p.m_cancelEvent.reset();
    p.m_uploadOverEvent.reset();
    return worker.start([&p] { SendThreadProc(&p); });
}

void CancelSendThread(CPostThreadParam& p, WorkerThread& worker) {
    worker.cancel(p.m_cancelEvent);
}
