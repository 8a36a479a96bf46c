/*
 * Drives form POSTs and file downloads against a server on loopback and checks what they leave in
 * the record: result code, text, status, answer or file, events and posted messages. A typical
 * test sets up the server's scenario, fills a record, runs it in the test's own thread and then
 * reads the record and the server's request log. The cancel test instead runs the download on a
 * worker and stops it from outside. Further tests call the helpers behind the requests directly:
 * the settling of code and text, form escaping and the byte array for a browser.
 */
#include "net/CInternetRequest.h"

#include "net/MyInternetException.h"
#include "net/WorkerThread.h"
#include "net/error_codes.h"
#include "net/net_test_support.h"
#include "net/texts.h"
#include "platform/test_edition.h"

#include <fmt/format.h>
#include <fstream>
#include <sstream>

using namespace nettest;
using testserver::FakeServer;
using testserver::Tls;

namespace {

// Binary mode keeps CR and LF bytes as they were written. A file that cannot be opened reads as an
// empty string, just like an empty file, so callers compare with non-empty content or check the
// size.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The texts of an error code without a text (form POST, download) and of another HTTP status.
std::string general(int code) {
    // fmt::runtime is needed because the format string comes out of a call and is no compile-time
    // literal.
    return fmt::format(
        fmt::runtime(je_ausgabe("Es ist der allgemeine Fehler {} aufgetreten!", "L'erreur {} est apparue !")),
        code);
}
// Kept apart from general() because the French text ends in a space here, and the tests compare
// texts exactly.
std::string generalDownload(int code) {
    return fmt::format(fmt::runtime(je_ausgabe("Es ist der allgemeine Fehler {} aufgetreten!",
                                               "L'erreur {} est apparue ! ")),
                       code);
}
std::string http(int status) {
    return fmt::format(
        fmt::runtime(je_ausgabe("Es ist der HTTP-Fehler {} aufgetreten!", "L'erreur http {} est apparue ! ")),
        status);
}

// Sends directly, with no events, no window and no credentials flag, so nothing but the URL and
// the form decides the outcome. The record owns its events through unique_ptr and can only be
// moved, so the result is returned and later assigned by move.
CInternetRequest post(const std::string& url, const std::string& form = "a=b") {
    CInternetRequest r;
    r.m_url = url;
    r.m_formDaten = form;
    r.m_userAgent = "tarnovel-Client 1.0 CH-DE";
    PostRequest(&r);
    return r;
}

// Both fixtures add nothing to NetTest; they give POST and download tests separate suite names to
// filter by.
class PostRequestTest : public NetTest {};
class DownloadFileTest : public NetTest {};

} // namespace

TEST_F(PostRequestTest, SendsTheFormAndReadsTheAnswer) {
    fs::path dir = scratch("PostRequestForm");
    FakeServer srv(serverOptions(dir));
    RecordingTarget window;
    CInternetRequest r;
    r.m_url = srv.url("/login?x=1");
    r.m_formDaten = "benutzer=demo&passwort=demo";
    r.m_userAgent = "tarnovel-Client 4.2 CH-DE";
    r.m_pNotifyWnd = &window;
    // Without this call m_pDoneEvent would be null and the check on it below would dereference
    // nothing.
    r.CreateEvents();
    PostRequest(&r);

    EXPECT_EQ(r.m_result, 0);
    EXPECT_EQ(r.m_fehlerText, "");
    EXPECT_EQ(r.m_httpStatus, 200);
    EXPECT_TRUE(r.m_antwort.starts_with("SESSIONID: S")) << r.m_antwort;
    EXPECT_TRUE(r.m_pDoneEvent->is_set());
    auto msgs = window.until(WM_REQUEST_DONE);
    // The list holds what arrived up to the end message, so a size of one also shows that a POST
    // posts no progress.
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].id, platform::WM_USER + 200);

    auto log = srv.waitForRequests(1);
    // Has to be an ASSERT: the lines below index the first entry, which an empty log would not
    // have.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].target, "/login?x=1");
    EXPECT_EQ(log[0].headers["content-type"], "application/x-www-form-urlencoded");
    EXPECT_EQ(log[0].headers["user-agent"], "tarnovel-Client 4.2 CH-DE");
    EXPECT_EQ(log[0].headers["accept"], "*/*");
    // "benutzer=demo" and "passwort=demo" have 13 bytes each, plus the "&": 27, so no terminating
    // zero is sent along.
    EXPECT_EQ(log[0].bodyLen, 27);
    EXPECT_EQ(log[0].form["benutzer"], "demo");
}

// The first and the third answer name the same Content-Type without a charset but differ in their
// bytes: "ü" is FC in cp1252 and C3 BC in UTF-8. The header alone therefore cannot settle the
// decoding; the bytes have to count as well. Each of the three must end as the same UTF-8 text.
TEST_F(PostRequestTest, AnswerIsDecodedByItsCharset) {
    fs::path dir = scratch("PostRequestCharset");
    FakeServer srv(serverOptions(
        dir, R"({"endpoints": {)"
             R"("/ohne": {"body": "MSG/ERROR: Kennwort ungültig", "charset": "cp1252", "headers": )"
             R"({"Content-Type": "text/plain"}},)"
             R"("/latin": {"body": "MSG/ERROR: Kennwort ungültig", "charset": "cp1252", "headers": )"
             R"({"Content-Type": "text/plain; charset=windows-1252"}},)"
             R"("/utf8": {"body": "MSG/ERROR: Kennwort ungültig", "headers": )"
             R"({"Content-Type": "text/plain"}}}})"));
    for (const char* pfad : {"/ohne", "/latin", "/utf8"}) {
        CInternetRequest r = post(srv.url(pfad));
        EXPECT_EQ(r.m_result, 0) << pfad;
        EXPECT_EQ(r.m_antwort, "MSG/ERROR: Kennwort ungültig") << pfad;
    }
}

TEST_F(PostRequestTest, OtherStatusIsReadAndReported) {
    fs::path dir = scratch("PostRequestStatus");
    FakeServer srv(serverOptions(
        dir, R"({"endpoints": {"/alive": {"status": 404, "body": "weg"}, "/x": {"status": 500}}})"));
    CInternetRequest r = post(srv.url("/alive"));
    EXPECT_EQ(r.m_result, -3);
    EXPECT_EQ(r.m_httpStatus, 404);
    EXPECT_EQ(r.m_fehlerText, http(404));
    // The body is kept although the result is an error, so a caller can still show what the server
    // said.
    EXPECT_EQ(r.m_antwort, "weg");
    // A redirect is an answer like any other for a POST: never followed.
    srv.setScenario(R"({"endpoints": {"/alive": {"redirect": "{base}/start"}}})");
    r = post(srv.url("/alive"));
    EXPECT_EQ(r.m_result, -3);
    EXPECT_EQ(r.m_httpStatus, 302);
    // One request for the 404 and one for the 302. Had the redirect been followed, a request for
    // /start would make it three.
    EXPECT_EQ(srv.waitForRequests(2).size(), 2u);
}

TEST_F(PostRequestTest, KeepsTheCookiesTheAnswerSets) {
    fs::path dir = scratch("PostRequestCookies");
    FakeServer srv(serverOptions(
        dir, R"({"endpoints": {"/login": {"headers": {"Set-Cookie": "TNSID=c0ffee; Path=/"}}}})"));
    CInternetRequest r = post(srv.url("/login"), "benutzer=demo&passwort=demo");
    EXPECT_EQ(r.m_result, 0);
    ASSERT_EQ(r.m_cookies.size(), 1u);
    // A cookie line has seven tab-separated fields: domain, subdomain flag, path, secure, expiry,
    // name, value. Prefix and suffix together check six of them and leave the subdomain flag open.
    // The expiry 0 marks a session cookie.
    EXPECT_TRUE(r.m_cookies[0].starts_with("127.0.0.1\t")) << r.m_cookies[0];
    EXPECT_TRUE(r.m_cookies[0].ends_with("\t/\tFALSE\t0\tTNSID\tc0ffee")) << r.m_cookies[0];
    // A later request of the same record starts without them.
    r.m_url = srv.url("/alive");
    PostRequest(&r);
    EXPECT_TRUE(r.m_cookies.empty());
}

// Every row of the fault table, provoked for real on loopback, through a form POST.
TEST_F(PostRequestTest, FaultTableAgainstRealFailures) {
    fs::path dir = scratch("PostRequestFaults");
    FakeServer srv(serverOptions(dir, "{}", Tls::trusted));
    // Must live as long as the loop, because the row with the stalling connect uses its port.
    FullBacklog backlog;
    struct Case {
        const char* what;
        std::string url;
        std::string endpoint; // scenario of /x, when the case needs one
        std::uint32_t code;
    };
    // One URL serves several rows; what /x does is switched through the scenario before each
    // request.
    const std::string x = srv.url("/x");
    const Case cases[] = {
        {"closed port", "http://127.0.0.1:" + std::to_string(closedPort()) + "/x", "", 12029},
        {"unresolvable name", "http://billing.invalid/x", "", 12007},
        {"connect stalls", "http://127.0.0.1:" + std::to_string(backlog.port()) + "/x", "", 12002},
        {"answer stalls", x, R"({"stall": "before_answer", "stall_seconds": 15})", 12002},
        {"answer stalls midway", x, R"({"stall": "mid_answer", "body_size": 5000, "stall_seconds": 15})",
         12002},
        {"closed without answer", x, R"({"drop": "before_answer"})", 12152},
        {"garbage", x, R"({"garbage": "Guten Tag\r\n"})", 12152},
        {"malformed header", x, R"({"garbage": "HTTP/1.0 200 OK\r\nContent-Length: abc\r\n\r\n"})", 12152},
        {"closed inside the answer", x, R"({"drop": "mid_answer", "body_size": 5000})", 12030},
        {"reset inside the answer", x, R"({"reset": "mid_answer", "body_size": 200000})", 12031},
        {"https on the plain port", "https://127.0.0.1:" + std::to_string(srv.httpPort()) + "/x", "", 12157},
        {"enormous answer", x, R"({"body_size": 17000000})", 12152},
        {"foreign scheme", "ftp://127.0.0.1/x", "", 12006},
        {"broken URL", "http://", "", 12005},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Rows without an endpoint leave the previous scenario in place. That does no harm, since
        // their requests fail before /x could answer, for example at the closed port or in the TLS
        // handshake.
        if (!c.endpoint.empty())
            srv.setScenario(R"({"endpoints": {"/x": )" + c.endpoint + "}}");
        auto start = std::chrono::steady_clock::now();
        CInternetRequest r = post(c.url);
        EXPECT_EQ(r.m_result, static_cast<std::int32_t>(c.code));
        EXPECT_EQ(r.m_fehlerText, net::code_text(c.code));
        EXPECT_FALSE(r.m_fehlerText.empty());
        // A transport error hides the status even when a status line arrived: the row with the
        // malformed header sends "200 OK" and still has to report 0.
        EXPECT_EQ(r.m_httpStatus, 0);
        // The stalling rows hold the answer for 15 seconds, so staying under 8 proves that the
        // client gave up by itself and did not wait for the server to go on.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    }
}

TEST_F(PostRequestTest, CertificatesAreAlwaysValidated) {
    fs::path dir = scratch("PostRequestCertificates");
    struct Case {
        Tls tls;
        std::int32_t result;
    };
    // The two validity cases, expired and not yet valid, share one code; an unknown issuer and a
    // wrong name have their own.
    for (Case c : {Case{Tls::trusted, 0}, Case{Tls::unknownCa, 12045}, Case{Tls::wrongName, 12038},
                   Case{Tls::expired, 12037}, Case{Tls::notYetValid, 12037}}) {
        SCOPED_TRACE(static_cast<int>(c.tls));
        // A new server for each row, because the certificate is chosen when the server is
        // constructed.
        FakeServer srv(serverOptions(dir, "{}", c.tls));
        // By address and by name: a certificate for another host fails either way.
        for (std::string url :
             {srv.httpsUrl("/alive"), "https://localhost:" + std::to_string(srv.httpsPort()) + "/alive"}) {
            CInternetRequest r = post(url);
            EXPECT_EQ(r.m_result, c.result) << url;
            // A successful request has an empty text, so only the failing rows are compared with
            // the code's text.
            if (c.result != 0) {
                EXPECT_EQ(r.m_fehlerText, net::code_text(static_cast<std::uint32_t>(c.result)));
            }
        }
    }
    // A CA file that cannot be read trusts nothing.
    FakeServer srv(serverOptions(dir, "{}", Tls::trusted));
    ::setenv("TRNVL_TEST_CA_FILE", (dir / "missing.pem").c_str(), 1);
    // The same kind of certificate passed in the first row, so the unreadable CA file alone causes
    // this failure. It shows as 12157, not as the 12045 of an unknown issuer.
    EXPECT_EQ(post(srv.httpsUrl("/alive")).m_result, 12157);
}

TEST_F(PostRequestTest, ProxyOnlyWhenAsked) {
    fs::path dir = scratch("PostRequestProxy");
    FakeServer srv(serverOptions(dir));
    ::setenv("http_proxy", srv.url("").c_str(), 1);
    CInternetRequest r;
    // Names under .invalid never resolve, so a successful answer can only have come through the
    // proxy, which is the loopback server itself.
    r.m_url = "http://billing.invalid/backup";
    r.m_useProxy = true;
    PostRequest(&r);
    EXPECT_EQ(r.m_result, 0);
    EXPECT_EQ(r.m_antwort, "TN_DONOTHING\r\n");
    auto log = srv.waitForRequests(1);
    ASSERT_EQ(log.size(), 1u);
    // A proxy receives the absolute URL as request target, where a direct request carries just the
    // path and query, as in "/login?x=1" above.
    EXPECT_EQ(log[0].target, "http://billing.invalid/backup");
    r.m_useProxy = false; // direct: the name does not resolve
    PostRequest(&r);
    EXPECT_EQ(r.m_result, 12007);
    ::setenv("http_proxy", "http://proxy.invalid:3128", 1);
    r.m_useProxy = true;
    PostRequest(&r);
    // The proxy's own name does not resolve either. The code is the same as for an unresolvable
    // host, and there is no fallback to a direct connection that would end in success.
    EXPECT_EQ(r.m_result, 12007);
}

TEST_F(PostRequestTest, CredentialsOnlyOverHttpsOrToLoopback) {
    fs::path dir = scratch("PostRequestCredentials");
    FakeServer srv(serverOptions(dir, "{}", Tls::trusted));
    struct Case {
        std::string url;
        bool proxy;
        std::int32_t result;
    };
    const Case cases[] = {
        {"http://billing.invalid/login", false, 12043}, // refused before any connection
        {srv.url("/login"), true, 12043},               // loopback, but through a proxy
        {srv.url("/login"), false, 0},                  // plain http straight to loopback
        {srv.httpsUrl("/login"), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        CInternetRequest r;
        r.m_url = c.url;
        r.m_useProxy = c.proxy;
        r.m_zugangsdaten = true;
        r.m_formDaten = "benutzer=demo&passwort=demo";
        PostRequest(&r);
        EXPECT_EQ(r.m_result, c.result);
    }
    // Four rows, but two requests: the refused ones must not reach the server. The refused
    // loopback row runs before both accepted ones, so a request it let through would already be in
    // this log.
    EXPECT_EQ(srv.waitForRequests(2).size(), 2u);
}

// Checks the last step of a request by itself, without a network. The upload's SendThreadProc goes
// through the same function, with a null offline text.
TEST(EndResult, TextsOfCodesAndStatuses) {
    struct Case {
        std::int32_t result;
        std::string text;
        // Status handed in from the transfer; wantStatus is what the record shows afterwards.
        long status;
        const char* offline;
        std::int32_t wantResult;
        std::string wantText;
        std::int32_t wantStatus;
    };
    const char* offline = net::texts().offline;
    // Result 0 with status 500 turns into -3 with the HTTP text. A code that brings a text of its
    // own keeps it ("schon da"), while one without a text gets the general one. Code 2 gets the
    // offline text only if one is passed in; with null it falls back to the general text.
    const Case cases[] = {
        {0, "", 200, offline, 0, "", 200},
        {0, "", 500, offline, -3, http(500), 500},
        {2, "", 0, offline, 2, "Der Internet Explorer befindet sich im 'Offlinebetrieb'.", 0},
        {2, "", 0, nullptr, 2, general(2), 0}, // the upload worker has no offline text
        {12003, MyInternetException(12003, "x", 1).GetMessageText(), 0, offline, 12003, general(12003), 0},
        {12029, "schon da", 0, offline, 12029, "schon da", 0},
        {-2, "", 0, offline, -2, general(-2), 0},
    };
    for (const Case& c : cases) {
        // settle_result changes result, text and status in place, so each row works on copies of
        // its constant inputs.
        std::int32_t result = c.result;
        std::string text = c.text;
        std::int32_t status = 0;
        net::settle_result(result, text, status, c.status, net::texts().allgemeinerFehlerPost, c.offline);
        EXPECT_EQ(result, c.wantResult);
        EXPECT_EQ(text, c.wantText);
        EXPECT_EQ(status, c.wantStatus);
    }
}

TEST_F(DownloadFileTest, WritesTheFileWithProgress) {
    fs::path dir = scratch("DownloadFile");
    FakeServer srv(serverOptions(dir, R"({"files": {"/update/tn_setup.exe": {"size": 5000}},
                 "endpoints": {"/nolength": {"body_size": 3000, "no_length": true}, "/moved": {"redirect": "{base}/update/tn_setup.exe"}}})"));
    struct Case {
        const char* path;
        // Expected wParams in order. For 5000 bytes: 0 at the start, then 1024/5000 = 20.48, cut
        // to 20, then 40, 61, 81 and 100 for the last 904 bytes, 100 again for the empty piece and
        // 100 at the end. Without a length no percentage can be computed: 3000 bytes give the
        // start, three pieces and the empty piece as 0, and only the end posts 100.
        std::vector<std::intptr_t> progress;
    };
    // 5000 bytes arrive in pieces of 1024; the end counts as one more, empty piece.
    const Case cases[] = {
        {"/update/tn_setup.exe", {0, 20, 40, 61, 81, 100, 100, 100}},
        {"/moved", {0, 20, 40, 61, 81, 100, 100, 100}},
        {"/nolength", {0, 0, 0, 0, 0, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // A new window for each row, so that no message of the previous download is counted.
        RecordingTarget window;
        CInternetRequest r;
        r.m_url = srv.url(c.path);
        r.m_zielDatei = (dir / "tn_setup.exe").string();
        r.m_pNotifyWnd = &window;
        r.CreateEvents();
        // With m_zielNeu left false an existing target is replaced. The temporary stream is closed
        // at the end of this statement, so the old content is on disk before the download opens
        // the file.
        std::ofstream(r.m_zielDatei) << "an older, longer file from an unfinished update ...........";
        DownloadFile(&r);
        EXPECT_EQ(r.m_result, 0);
        EXPECT_EQ(r.m_httpStatus, 200);
        std::string got = readFile(r.m_zielDatei);
        std::size_t expectSize = std::string(c.path) == "/nolength" ? 3000 : 5000;
        ASSERT_EQ(got.size(), expectSize);
        // The server fills its files with i % 251. As 1024 is no multiple of 251, a lost, doubled
        // or swapped piece shifts the pattern: byte 1024 must be 20, where a repeated first piece
        // would give 0. The cast is needed because plain char may be signed and values above 127
        // would compare as negative.
        for (std::size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(static_cast<unsigned char>(got[i]), i % 251);
        auto msgs = window.until(WM_REQUEST_DONE);
        std::vector<std::intptr_t> progress;
        for (const auto& m : msgs)
            if (m.id == WM_DOWNLOAD_PROGRESS)
                progress.push_back(m.wparam);
        ASSERT_FALSE(msgs.empty());
        EXPECT_EQ(msgs.back().id, WM_REQUEST_DONE);
        EXPECT_EQ(progress, c.progress);
        EXPECT_TRUE(r.m_pDoneEvent->is_set());
    }
}

TEST_F(DownloadFileTest, FailuresLeaveCodeTextAndEndMessage) {
    fs::path dir = scratch("DownloadFileFailures");
    FakeServer srv(serverOptions(dir, "{}", Tls::trusted));
    // The /down entry is completed with the server's plain http address, because its row asks over
    // https and the redirect has to leave https.
    srv.setScenario(R"({"endpoints": {"/loop": {"redirect": "{base}/loop"},
                                      "/ftp": {"redirect": "ftp://127.0.0.1/x"},
                                      "/down": {"redirect": ")" +
                    srv.url("/start") + R"("},
                                      "/cut": {"drop": "mid_answer", "body_size": 9000}}})");
    struct Case {
        std::string url;
        std::string target;
        std::int32_t result;
        std::string text;
        // Where a redirect is refused the target must not even be created. The 4096 of the cut
        // answer is 4 × 1024, a whole number of pieces.
        std::int64_t fileSize; // what the target holds afterwards; -1: not there
    };
    const std::string target = (dir / "out.bin").string();
    const Case cases[] = {
        // An answer with another status is written completely before it is reported.
        {srv.url("/missing"), target, -3, http(404), 9},
        {srv.url("/loop"), target, 12156, net::code_text(12156), -1},
        {srv.url("/ftp"), target, 12156, net::code_text(12156), -1},
        {srv.httpsUrl("/down"), target, 12156, net::code_text(12156), -1}, // never from https to http
        {srv.url("/cut"), target, 12030, net::code_text(12030), 4096}, // the whole pieces that arrived stay
        {srv.url("/start"), (dir / "no" / "such" / "dir" / "f").string(), -2, generalDownload(-2), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // The rows share one target, so leftovers have to go first: the 9 bytes of the 404 row
        // would otherwise be found where the /loop row expects no file. Removing a name that does
        // not exist is no error.
        fs::remove(target);
        RecordingTarget window;
        CInternetRequest r;
        r.m_url = c.url;
        r.m_zielDatei = c.target;
        // No events are created here, which also shows that a failing download works without them
        // and still posts its end message.
        r.m_pNotifyWnd = &window;
        DownloadFile(&r);
        EXPECT_EQ(r.m_result, c.result);
        EXPECT_EQ(r.m_fehlerText, c.text);
        auto msgs = window.until(WM_REQUEST_DONE);
        ASSERT_FALSE(msgs.empty());
        EXPECT_EQ(msgs.back().id, WM_REQUEST_DONE);
        std::error_code ec;
        // The error_code overload reports an absent file instead of throwing; the next line turns
        // that into -1.
        auto size = fs::file_size(c.target, ec);
        EXPECT_EQ(ec ? -1 : static_cast<std::int64_t>(size), c.fileSize);
    }
}

TEST_F(DownloadFileTest, ANewTargetIsNeverAnExistingFileNorALink) {
    fs::path dir = scratch("DownloadFileNew");
    FakeServer srv(serverOptions(dir, R"({"files": {"/f": {"text": "neu"}}})"));
    fs::path target = dir / "tn_setup.exe";
    fs::path victim = dir / "victim";
    struct Case {
        const char* name;
        // Puts the row's obstacle at the target name. The lambdas hold references to target,
        // victim and dir, so they must not outlive the test.
        std::function<void()> lay;
        std::int32_t result;
    } cases[] = {
        {"absent", [] {}, 0},
        {"file", [&] { std::ofstream(target) << "alt"; }, -2},
        {"link", [&] { fs::create_symlink(victim, target); }, -2},
        {"dangling link", [&] { fs::create_symlink(dir / "nirgends", target); }, -2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes a link itself and not the file it points to, which also clears the links left by
        // earlier rows.
        fs::remove(target);
        // Written anew before the obstacle is laid, so that the link row points to an existing
        // file and each row starts from the same content.
        std::ofstream(victim) << "fremd";
        c.lay();
        CInternetRequest r;
        r.m_url = srv.url("/f");
        r.m_zielDatei = target.string();
        r.m_zielNeu = true;
        DownloadFile(&r);
        EXPECT_EQ(r.m_result, c.result);
        EXPECT_EQ(readFile(victim), "fremd");
        // Opening through the dangling link would create this file, which the unchanged victim
        // alone would not reveal.
        EXPECT_FALSE(fs::exists(dir / "nirgends"));
        if (c.result == 0) {
            EXPECT_EQ(readFile(target), "neu");
        }
    }
}

TEST_F(DownloadFileTest, CancelStopsWithoutEndMessage) {
    fs::path dir = scratch("DownloadFileCancel");
    FakeServer srv(serverOptions(dir, R"({"endpoints": {"/slow": {"stall": "mid_answer", "body_size": 100000,
                                                                   "after_bytes": 3000, "stall_seconds": 10}}})"));
    // Both the 5 seconds set here and the server's stall of 10 are longer than the 3 seconds
    // allowed to the cancel below, so merely waiting for either cannot pass the test.
    net::set_transfer_limits({std::chrono::milliseconds(500), std::chrono::seconds(5)});
    RecordingTarget window;
    CInternetRequest r;
    r.m_url = srv.url("/slow");
    r.m_zielDatei = (dir / "tn_setup.exe").string();
    r.m_pNotifyWnd = &window;
    // Needed for the cancel: without its events a record cannot be stopped.
    r.CreateEvents();
    // Declared after the window and the record and therefore destroyed before them; the download
    // works on both through pointers.
    WorkerThread worker;
    ASSERT_TRUE(StartDownload(r, worker));
    // The server's stall keeps the worker busy far beyond this line, so the refusal does not hang
    // on timing.
    EXPECT_FALSE(StartDownload(r, worker)); // one request per record at a time
    // Two full pieces arrive, then the server stalls; the cancel does not wait for the time-out
    // (libcurl looks at it at least once a second while nothing moves).
    std::vector<std::intptr_t> progress;
    // The server sends 3000 bytes before it stalls: two full pieces and 952 bytes that do not fill
    // a third. With the 0 at the start that makes three messages, cut from 0, 1.024 and 2.048
    // percent. Waiting for them ensures that the cancel meets a transfer already stalled or about
    // to be.
    while (progress.size() < 3) {
        auto m = window.next(std::chrono::seconds(5));
        // Ends the test after 5 silent seconds instead of dereferencing an empty result in the
        // next line.
        ASSERT_TRUE(m);
        progress.push_back(m->wparam);
    }
    EXPECT_EQ(progress, (std::vector<std::intptr_t>{0, 1, 2}));
    auto start = std::chrono::steady_clock::now();
    // Returns once the worker has ended, so the record can be read below without a lock.
    CancelDownload(r, worker);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_FALSE(worker.busy());
    EXPECT_EQ(r.m_result, -1);
    EXPECT_EQ(r.m_fehlerText, "");
    EXPECT_TRUE(r.m_pCancelledEvent->is_set());
    // A cancel sets the cancelled event in place of the done event; whoever waits for the end of a
    // download has to watch both.
    EXPECT_FALSE(r.m_pDoneEvent->is_set());
    EXPECT_FALSE(r.m_pCancelEvent->is_set()); // consumed
    EXPECT_EQ(window.until(WM_REQUEST_DONE, std::chrono::milliseconds(200)).size(), 0u);
    // The partial file stays on disk with its two whole pieces, 2 × 1024 bytes; the 952 bytes of
    // the unfinished piece are not in it.
    EXPECT_EQ(fs::file_size(r.m_zielDatei), 2048u);
    // Cancelling when no worker runs does not wait.
    CancelDownload(r, worker);
    EXPECT_FALSE(worker.busy());
}

// Escaping goes byte by byte without any character conversion: a lone FC becomes %FC, and the two
// UTF-8 bytes of "ä" become %C3%A4. The limit applies to the encoded length: 695 spaces give 3 ×
// 695 = 2085 characters, over 2083, so the value is emptied, not cut off.
TEST(FormValues, EscapeEverythingButUnreserved) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {"a b+c&d=e", "a%20b%2Bc%26d%3De"},
        {"/?#[]@!$'()*,;:%", "%2F%3F%23%5B%5D%40%21%24%27%28%29%2A%2C%3B%3A%25"},
        {"TN_CL [4.2]", "TN_CL%20%5B4.2%5D"},
        {"M\xfcller", "M%FCller"},
        {"\xc3\xa4\r\n", "%C3%A4%0D%0A"},
        {std::string(2083, 'x'), std::string(2083, 'x')},
        {std::string(2084, 'x'), ""},           // too long: sent empty
        {std::string(695, ' '), std::string()}, // 2085 characters encoded
    };
    for (const Case& c : cases)
        EXPECT_EQ(EscapeFormValue(c.in), c.out) << c.in;
}

TEST(FormValues, PostDataIsTheTextsBytes) {
    EXPECT_EQ(MakePostData("x", nullptr), PostDataStatus::nullPointer);
    // Starts with content to show that the array is replaced and not appended to, even by an empty
    // text.
    std::vector<unsigned char> out = {1, 2, 3};
    EXPECT_EQ(MakePostData("", &out), PostDataStatus::ok);
    EXPECT_TRUE(out.empty());
    // The explicit length 3 carries the zero byte along; built from the literal alone, the view
    // would end before it. The result has exactly three bytes, so no terminator is added.
    EXPECT_EQ(MakePostData(std::string_view("a\0b", 3), &out), PostDataStatus::ok);
    EXPECT_EQ(out, (std::vector<unsigned char>{'a', 0, 'b'}));
}
