/*
 * Runs the upload worker against a fake HTTP server in the same test program and compares what
 * comes out at both ends. Most tests go through upload(), which starts the worker, collects the
 * window's messages until WM_UPLOAD_DONE and only then reads the out fields of the parameter
 * block; the tests of the owner's cancel start the worker themselves. The server's request log
 * supplies the other half: how many body bytes arrived and whether the batch was booked. Expected
 * texts are built with je_ausgabe, so the same tests hold for the German and the French edition.
 */
#include "net/CPostThreadParam.h"

#include "net/WorkerThread.h"
#include "net/error_codes.h"
#include "net/net_test_support.h"
#include "platform/test_edition.h"
#include "tests/fixtures/fifo.h"

#include <atomic>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <utility>

using namespace nettest;
using testserver::FakeServer;
using testserver::Tls;

namespace {

// The status lines in the edition's language.
const std::string kVorbereitet =
    std::string("S:") + je_ausgabe("Der Versand wird vorbereitet!", "L'envoi est en préparation.");
// Comes before the file is opened and the connection made, so a missing file or a closed port
// still shows it; a URL that is refused outright ends the upload before this line.
const std::string kVerbindung =
    std::string("S:") + je_ausgabe("Die Verbindung zum tarnovel-Rechenzentrum wird hergestellt!",
                                   "Etablir la connection avec le serveur tarnovel");
// Comes after WM_UPLOAD_STARTED and the second P0. Uploads that fail on opening the file or on
// connecting never get this far.
const std::string kVersendet =
    std::string("S:") + je_ausgabe("Die Abrechnung wird versendet!", "La facture est en transmission.");
const std::string kUnterbrochen =
    std::string("S:") + je_ausgabe("Der Versand wurde unterbrochen!", "La transmission a été interrompue.");
// Stands for a failure up to the end of the body. When the body went out and the answer is bad or
// missing, this line is not expected, only the error code and text.
const std::string kFehler =
    std::string("S:") + je_ausgabe("Fehler beim Versenden!", "Erreur de transmission");
// Posted once the body is out and before P100, which makes it the trigger for a cancel that comes
// too late.
const std::string kVerarbeitet =
    std::string("S:") + je_ausgabe("Die Abrechnung wird von tarnovel überprüft und verarbeitet!",
                                   "Les factures sont contrôlées et traitées par tarnovel !");
const std::string kWurdeVersendet =
    std::string("S:") +
    je_ausgabe("Die Abrechnung wurde versendet!", "La transmission de la facture est terminée.");
// The last status line on success, failure and cancel alike; only WM_UPLOAD_DONE follows it.
const std::string kFertig =
    std::string("S:") + je_ausgabe("Verarbeitung abgeschlossen!", "Traitement terminé");

// The messages as short words: P<percent>, S:<status line>, U<wParam> (upload started), D (done).
std::vector<std::string> words(const std::vector<platform::Message>& msgs) {
    // An id outside the four known ones becomes "?" and its number, so an unexpected message shows
    // up in a failed comparison instead of being dropped.
    std::vector<std::string> out;
    for (const auto& m : msgs) {
        switch (m.id) {
        case platform::WM_USER + 1:
            out.push_back("P" + std::to_string(m.wparam));
            break;
        case platform::WM_USER + 2:
            out.push_back("D");
            break;
        case platform::WM_USER + 3:
            out.push_back("S:" + m.text);
            break;
        case platform::WM_USER + 4:
            out.push_back("U" + std::to_string(m.wparam));
            break;
        default:
            out.push_back("?" + std::to_string(m.id));
        }
    }
    return out;
}

// Leaves out the progress words, whose number depends on the file size, so that tests with large
// files can still compare the exact order of the status lines.
std::vector<std::string> statusLines(const std::vector<std::string>& w) {
    std::vector<std::string> out;
    for (const auto& s : w)
        if (s.starts_with("S:"))
            out.push_back(s);
    return out;
}

// A copy of the results taken after the worker's end, with the messages already turned into words.
struct Outcome {
    std::vector<std::string> messages;
    std::int32_t result;
    std::string text;
    std::int32_t status;
    std::string headers, answer;
};

// Runs one upload to completion on a worker thread, the way a send job does.
Outcome upload(CPostThreadParam& p, RecordingTarget& window) {
    // A new worker for each upload, so the start cannot be refused because an earlier upload still
    // runs.
    WorkerThread worker;
    p.m_pMsgWnd = &window;
    p.m_pOwner = &window;
    p.m_userAgent = "tarnovel-Client 4.2 CH-DE";
    EXPECT_TRUE(StartSendThread(p, worker));
    // The out fields belong to the worker until WM_UPLOAD_DONE. Reading them before this wait
    // would race with the thread that writes them.
    auto msgs = window.until(WM_UPLOAD_DONE);
    worker.finished();
    return {words(msgs), p.m_result, p.m_fehlerText, p.m_httpStatus, p.m_antwortHeader, p.m_antwort};
}

// The text expected for file errors that have no wording of their own. The format string is chosen
// at run time by edition, hence fmt::runtime: fmt cannot check it while compiling.
std::string general(int code) {
    return fmt::format(fmt::runtime(je_ausgabe("Es ist der allgemeine Fehler {} aufgetreten!",
                                               "L'erreur {} est apparue ! ")),
                       code);
}

class UploadTest : public NetTest {};

} // namespace

// Pins the full message sequence of a good upload. The body goes out in pieces of 1024 bytes and
// fills the bar to 90, so 3072 bytes give three steps of 30: P30, P60, P90. The last ten percent
// come only with the accepted answer, as P100.
TEST_F(UploadTest, MessagesInOrderAndTheFileAsBody) {
    fs::path dir = scratch("UploadMessages");
    FakeServer srv(serverOptions(dir, R"({"sessions": ["S1"]})"));
    fs::path file = dir / "batch.bin";
    testserver::writePatternFile(file, 3 * 1024);
    CPostThreadParam p;
    // The session id has to be one the server was given in its "sessions" list. The log check
    // further down expects this query back unchanged, character for character.
    p.m_url = srv.url("/upload?vertnr=123456&ean_party=-1&stpnr=17&typ=CZ&session-id=S1&nichtbuchen=0");
    p.m_datei = file.string();
    RecordingTarget window;
    Outcome r = upload(p, window);
    EXPECT_EQ(r.messages,
              (std::vector<std::string>{"P0", kVorbereitet, kVerbindung, "U0", "P0", kVersendet, "P30", "P60",
                                        "P90", kVerarbeitet, "P100", kWurdeVersendet, kFertig, "D"}));
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.text, "");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.answer, "TN_NEXTURL: " + srv.url("/next") + "\r\nTN_SENDOK: NOMSG\r\n");
    EXPECT_TRUE(r.headers.starts_with("HTTP/1.1 200 OK\r\n")) << r.headers;
    // Ties the raw header block to the body: the announced length must equal the length of the
    // answer that was stored.
    EXPECT_NE(r.headers.find("\r\nContent-Length: " + std::to_string(r.answer.size()) + "\r\n"),
              std::string::npos);
    EXPECT_TRUE(r.headers.ends_with("\r\n\r\n"));
    EXPECT_TRUE(p.m_fertigEvent.is_set());
    EXPECT_TRUE(p.m_uploadOverEvent.is_set());

    auto log = srv.waitForRequests(1);
    ASSERT_EQ(log.size(), 1u);
    // The server's own verdict; a result of 0 alone would not show that the batch was taken.
    EXPECT_EQ(log[0].upload, "booked");
    EXPECT_EQ(log[0].query, "vertnr=123456&ean_party=-1&stpnr=17&typ=CZ&session-id=S1&nichtbuchen=0");
    EXPECT_EQ(log[0].bodyLen, 3072);
    EXPECT_EQ(log[0].bodySha256, testserver::sha256Hex(file));
    EXPECT_EQ(log[0].headers.count("content-type"), 0u); // the body is the file, not a form
    EXPECT_EQ(log[0].headers["user-agent"], "tarnovel-Client 4.2 CH-DE");
}

TEST_F(UploadTest, AnswerIsDecodedByItsCharset) {
    fs::path dir = scratch("UploadCharset");
    // In cp1252 the "ü" is one byte, in the UTF-8 of the expected string two. The comparison at
    // the end therefore holds only if the answer was converted and not passed on as raw bytes.
    FakeServer srv(serverOptions(dir, R"({"sessions": ["S1"], "endpoints": {"/upload": )"
                                      R"({"body": "TN_SENDOK: Stapel übernommen\r\n", "charset": "cp1252", )"
                                      R"("headers": {"Content-Type": "text/plain"}}}})"));
    fs::path file = dir / "batch.bin";
    testserver::writePatternFile(file, 100);
    CPostThreadParam p;
    p.m_url = srv.url("/upload?vertnr=1&ean_party=-1&stpnr=1&typ=CZ&session-id=S1&nichtbuchen=0");
    p.m_datei = file.string();
    RecordingTarget window;
    Outcome r = upload(p, window);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.answer, "TN_SENDOK: Stapel übernommen\r\n");
}

TEST_F(UploadTest, ProgressOfShortAndEmptyFiles) {
    fs::path dir = scratch("UploadShort");
    FakeServer srv(serverOptions(dir, R"({"require_session": false})", Tls::trusted));
    // Three edges of the 1024 byte piece: 1000 is less than one piece, 0 has no body at all, 1025
    // leaves one byte over. For 1025 the full piece gives 1024 * 90 / 1025 = 89.9, truncated to
    // P89, and the single byte left posts nothing.
    for (std::int64_t size : {1000, 0, 1025}) {
        SCOPED_TRACE(size);
        fs::path file = dir / "f.bin";
        testserver::writePatternFile(file, size);
        CPostThreadParam p;
        p.m_url = srv.httpsUrl("/upload?typ=TD");
        p.m_datei = file.string();
        RecordingTarget window;
        Outcome r = upload(p, window);
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.answer, "OK");
        std::vector<std::string> progress;
        for (const auto& w : r.messages)
            if (w.starts_with("P"))
                progress.push_back(w);
        // A last partial piece posts nothing.
        const std::vector<std::string> expected = size == 1025
                                                      ? std::vector<std::string>{"P0", "P0", "P89", "P100"}
                                                      : std::vector<std::string>{"P0", "P0", "P100"};
        EXPECT_EQ(progress, expected);
    }
    auto log = srv.waitForRequests(3);
    ASSERT_EQ(log.size(), 3u);
    // The log is in the order of the loop: 1000 bytes first, then the empty file. An empty file
    // still makes a real request with a body length of 0.
    EXPECT_EQ(log[0].bodyLen, 1000);
    EXPECT_EQ(log[1].bodyLen, 0);
    EXPECT_EQ(log[2].scheme, "https");
}

// The cancel event set by the window while a piece was reported: the worker stops after it.
TEST_F(UploadTest, CancelDuringTheBodyStopsCleanly) {
    fs::path dir = scratch("UploadCancel");
    FakeServer srv(serverOptions(dir, R"({"sessions": ["S1"]})"));
    fs::path file = dir / "batch.bin";
    // 200 pieces of 1024 bytes move the bar by 0.45 each, so P45 is first reached after 100
    // pieces, with half of the file still unsent.
    testserver::writePatternFile(file, 200 * 1024);
    std::string before = testserver::sha256Hex(file);
    CPostThreadParam p;
    p.m_url = srv.url("/upload?typ=CZ&session-id=S1");
    p.m_datei = file.string();
    RecordingTarget window;
    window.onPost = [&p](const platform::Message& m) {
        // Several pieces in a row truncate to 45 (45.0, 45.45, 45.9). The first one sets the
        // event, and the tail checked below shows that the upload ends there.
        if (m.id == WM_UPLOAD_PROGRESS && m.wparam == 45)
            p.m_cancelEvent.set();
    };
    Outcome r = upload(p, window);
    ASSERT_GE(r.messages.size(), 5u);
    // Only the last four messages are compared; the number of progress messages before them
    // follows from the file size and is of no interest here.
    auto tail = std::vector<std::string>(r.messages.end() - 4, r.messages.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"P45", kUnterbrochen, kFertig, "D"}));
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.text, je_ausgabe("Der Versand wurde abgebrochen!", "L'envoi a été abandonné."));
    // A cancelled upload reads no answer, so the status keeps its initial 0.
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(p.m_uploadOverEvent.is_set());
    // The event is auto-reset: the wait that noticed the cancel also cleared it, so nothing is
    // left over for a later upload with this block.
    EXPECT_FALSE(p.m_cancelEvent.is_set());
    EXPECT_EQ(testserver::sha256Hex(file), before);
    auto log = srv.waitForRequests(1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].upload, "booked");
    // A short body is what keeps the server from booking: it never received the announced length.
    EXPECT_LT(log[0].bodyLen, 200 * 1024);
}

// Once the last byte of the body is handed over, the server may book the batch: a cancel then
// no longer stops the upload, the answer is read and reported.
TEST_F(UploadTest, CancelAfterTheLastByteDoesNotAbort) {
    fs::path dir = scratch("UploadLateCancel");
    // The answer is held back for 0.2 s, so the cancel event is already set while the worker still
    // waits for it.
    FakeServer srv(serverOptions(dir, R"({"sessions": ["S1"], "endpoints": {"/upload": {"delay": 0.2}}})"));
    struct Case {
        std::int64_t size;
        std::string trigger; // the message on which the window sets the cancel event
    };
    // 4096 bytes are four full pieces, and P90 reports the last of them. With 10 bytes more the
    // fourth piece gives 4096 * 90 / 4106 = 89.8, so P90 never comes and the trigger has to be the
    // status line after the body.
    for (const Case& c : {Case{4 * 1024, "P90"}, Case{4 * 1024 + 10, kVerarbeitet}}) {
        SCOPED_TRACE(c.trigger);
        fs::path file = dir / "batch.bin";
        testserver::writePatternFile(file, c.size);
        CPostThreadParam p;
        p.m_url = srv.url("/upload?typ=CZ&session-id=S1");
        p.m_datei = file.string();
        RecordingTarget window;
        window.onPost = [&](const platform::Message& m) {
            if (words({m})[0] == c.trigger)
                p.m_cancelEvent.set();
        };
        Outcome r = upload(p, window);
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.answer, "TN_NEXTURL: " + srv.url("/next") + "\r\nTN_SENDOK: NOMSG\r\n");
        EXPECT_EQ(statusLines(r.messages),
                  (std::vector<std::string>{kVorbereitet, kVerbindung, kVersendet, kVerarbeitet,
                                            kWurdeVersendet, kFertig}));
    }
    auto log = srv.waitForRequests(2);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].upload, "booked");
    EXPECT_EQ(log[1].upload, "booked");
}

// The owner's cancel: sets the event, waits once for the worker's end; no wait without a worker.
TEST_F(UploadTest, OwnerCancelWaitsForTheWorker) {
    fs::path dir = scratch("UploadOwnerCancel");
    // The server takes 16384 bytes every 0.05 s, about 320 KiB per second. The 20 MiB below would
    // need about a minute, so the upload is certain to be running when the cancel comes.
    FakeServer srv(serverOptions(
        dir, R"({"sessions": ["S1"], "endpoints": {"/upload": {"read_chunk": 16384, "read_pause": 0.05}}})"));
    fs::path file = dir / "batch.bin";
    testserver::writePatternFile(file, 20 * 1024 * 1024);
    CPostThreadParam p;
    p.m_url = srv.url("/upload?typ=CZ&session-id=S1");
    p.m_datei = file.string();
    RecordingTarget window;
    // This test does without upload(), because that helper waits for the natural end and would
    // leave no room for a cancel from the owner's side.
    p.m_pMsgWnd = &window;
    WorkerThread worker;
    CancelSendThread(p, worker); // nothing runs: returns at once
    ASSERT_TRUE(StartSendThread(p, worker));
    EXPECT_TRUE(worker.busy());
    EXPECT_FALSE(StartSendThread(p, worker)); // a second start while busy does nothing
    // Waits until part of the body is out. The two P0 messages come before any data and do not
    // count; P1 needs a ninetieth of the file, about 228 KiB.
    for (;;) {
        auto m = window.next(std::chrono::seconds(5));
        ASSERT_TRUE(m);
        if (m->id == WM_UPLOAD_PROGRESS && m->wparam > 0)
            break;
    }
    CancelSendThread(p, worker);
    // CancelSendThread has waited for the end, so the worker is idle and the result can be read at
    // once, before the window's queue has been emptied.
    EXPECT_FALSE(worker.busy());
    EXPECT_TRUE(p.m_fertigEvent.is_set());
    EXPECT_EQ(p.m_result, -1);
    // Messages posted before and during the cancel are still queued; the progress among them
    // varies in number, so only the last three are compared.
    auto rest = words(window.until(WM_UPLOAD_DONE));
    ASSERT_GE(rest.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(rest.end() - 3, rest.end()),
              (std::vector<std::string>{kUnterbrochen, kFertig, "D"}));
}

// A FIFO chosen as the test file: refused as no regular file without waiting for a writer, so
// that "Abbrechen" pressed at once returns at once and nothing reaches the server.
TEST_F(UploadTest, FifoIsRefusedAndCancelReturnsAtOnce) {
    fs::path dir = scratch("UploadFifo");
    FakeServer srv(serverOptions(dir, R"({"require_session": false})"));
    fixtures::Fifo fifo(dir / "testdatei");
    ASSERT_TRUE(fifo.ok());
    CPostThreadParam p;
    p.m_url = srv.url("/upload?typ=TD");
    p.m_datei = fifo.str();
    RecordingTarget window;
    p.m_pMsgWnd = &window;
    WorkerThread worker;
    // Opening a FIFO for reading normally blocks until a writer appears. The start and the cancel
    // run under a time limit here, so a blocking open fails the test instead of hanging it.
    EXPECT_TRUE(fifo.returns_within([&] {
        ASSERT_TRUE(StartSendThread(p, worker));
        CancelSendThread(p, worker);
    }));
    EXPECT_FALSE(worker.busy());
    // The refusal of the file decides the result, not the cancel: 5, the same code as for a
    // directory, and not -1.
    EXPECT_EQ(p.m_result, 5);
    EXPECT_EQ(statusLines(words(window.until(WM_UPLOAD_DONE))),
              (std::vector<std::string>{kVorbereitet, kVerbindung, kFehler, kFertig}));
    EXPECT_EQ(srv.requests().size(), 0u);
}

// A server that misbehaves: the right code and text, no hang, the file untouched.
TEST_F(UploadTest, BadServers) {
    // Each case gives the same server a new scenario and sends the same 16 MiB file. The code
    // tells the kinds of failure apart: -3 for an HTTP status, 12002 for a stall, 12031 for a
    // break in the body, 12030 for a break in the answer, 12152 for an answer that cannot be used.
    fs::path dir = scratch("UploadBadServers");
    FakeServer srv(serverOptions(dir, "{}"));
    fs::path file = dir / "batch.bin";
    // Larger than what the connection's buffers hold, so that a server that stops reading is noticed.
    testserver::writePatternFile(file, 16 * 1024 * 1024);
    const std::string before = testserver::sha256Hex(file);
    struct Case {
        const char* what;
        std::string endpoint;
        std::int32_t result;
        std::string text;
        bool bodyFailed; // "Fehler beim Versenden!" shown
    };
    const Case cases[] = {
        {"answers 500", R"({"status": 500, "body": "intern"})", -3,
         je_ausgabe("Es ist der HTTP-Fehler 500 aufgetreten!", "L'erreur http 500 est apparue ! "), false},
        {"stops reading", R"({"stall": "request_body", "after_bytes": 65536, "stall_seconds": 15})", 12002,
         net::code_text(12002), true},
        {"garbage", R"({"garbage": "<html>Wartung</html>"})", 12152, net::code_text(12152), false},
        {"closes mid-body", R"({"drop": "mid_request_body"})", 12031, net::code_text(12031), true},
        {"closes without answer", R"({"drop": "before_answer"})", 12152, net::code_text(12152), false},
        {"closes mid-answer", R"({"drop": "mid_answer", "body_size": 100000})", 12030, net::code_text(12030),
         false},
        {"enormous answer", R"({"body_size": 20000000})", 12152, net::code_text(12152), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        srv.setScenario(R"({"require_session": false, "endpoints": {"/upload": )" + c.endpoint + "}}");
        CPostThreadParam p;
        p.m_url = srv.url("/upload?typ=CZ&session-id=S1");
        p.m_datei = file.string();
        RecordingTarget window;
        auto start = std::chrono::steady_clock::now();
        Outcome r = upload(p, window);
        // The stalled server stays silent for 15 s. Ending within 8 s is possible only if the
        // client gives up by itself.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.text, c.text);
        ASSERT_FALSE(r.messages.empty());
        EXPECT_EQ(r.messages.back(), "D");
        auto lines = statusLines(r.messages);
        // Counting, not just searching, also catches the line being posted twice.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), kFehler), c.bodyFailed ? 1 : 0);
        if (c.result == -3) {
            // The body of an error answer is kept although the upload counts as failed.
            EXPECT_EQ(r.answer, "intern");
        }
    }
    EXPECT_EQ(testserver::sha256Hex(file), before);
}

// The no-progress limit (3 s here: on a loaded machine the test server itself may pause for a second)
// guards the body until the server has every byte: a server that
// books the batch and answers later is waited for, while one that stops taking the body is given
// up, also when the rest of it fits into the connection's buffers. The hook that records a batch
// in doubt runs before the last byte leaves; when the server went before it had them all (stopped
// reading, reset), the record is taken back.
TEST_F(UploadTest, TheAnswerIsWaitedForBeyondTheNoProgressLimit) {
    fs::path dir = scratch("UploadSlowAnswer");
    FakeServer srv(serverOptions(dir, "{}"));
    // Has to come before the uploads it is meant for. The 6 s delay in the first case is twice
    // this limit, while the 15 s stalls are far beyond it.
    net::set_transfer_limits({std::chrono::milliseconds(500), std::chrono::seconds(3)});
    const fs::path gross = dir / "batch16.bin", klein = dir / "batch2.bin";
    testserver::writePatternFile(gross, 16 * 1024 * 1024); // more than the connection buffers
    testserver::writePatternFile(klein, 2 * 1024 * 1024);  // half of it fits into them
    struct Case {
        const char* what;
        // A reference, so the two paths above must outlive the table.
        const fs::path& file;
        std::string endpoint;
        std::int32_t result;
        int hooks;     // how often the worker said the last byte was about to leave
        int takenBack; // how often it said the server did not get them all
    };
    const std::string mb = std::to_string(1024 * 1024);
    // The hook counts depend on the buffers. With 16 MiB the connection fills up long before the
    // last byte, so the hook never runs: 0 and 0. With 2 MiB the rest disappears into the buffers,
    // the last byte is handed over and the hook runs, and once the server turns out not to have it
    // all, the second hook takes that back: 1 and 1.
    const Case cases[] = {
        {"answers after 6 s", gross, R"({"delay": 6, "body": "TN_SENDOK: NOMSG"})", 0, 1, 0},
        {"stops reading the body", gross,
         R"({"stall": "request_body", "after_bytes": 1024, "stall_seconds": 15})", 12002, 0, 0},
        {"stops reading after 64 KiB of 2 MiB", klein,
         R"({"stall": "request_body", "after_bytes": 65536, "stall_seconds": 15})", 12002, 1, 1},
        {"resets after 1 MiB of 2", klein, R"({"drop": "mid_request_body", "after_bytes": )" + mb + "}",
         12031, 1, 1},
        // It had every byte: the batch stays in doubt.
        {"reads it all, then closes without a word", klein, R"({"drop": "before_answer"})", 12152, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        srv.setScenario(R"({"require_session": false, "endpoints": {"/upload": )" + c.endpoint + "}}");
        CPostThreadParam p;
        p.m_url = srv.url("/upload?typ=CZ&session-id=S1");
        p.m_datei = c.file.string();
        // Atomic because the worker thread calls the hooks while the counters belong to the test's
        // thread.
        std::atomic<int> hooks{0}, takenBack{0};
        p.m_vorLetztemByte = [&] { ++hooks; };
        p.m_nichtAngekommen = [&] { ++takenBack; };
        RecordingTarget window;
        auto start = std::chrono::steady_clock::now();
        Outcome r = upload(p, window);
        EXPECT_EQ(r.result, c.result) << r.text;
        EXPECT_EQ(hooks.load(), c.hooks);
        EXPECT_EQ(takenBack.load(), c.takenBack);
        // The time limit applies to the failures only; the good case takes at least 6 s by design.
        // 10 s lies below the 15 s stall, so a stalled upload must have ended by the client's own
        // limit.
        if (c.result == 0) {
            EXPECT_EQ(r.answer, "TN_SENDOK: NOMSG");
        } else {
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        }
    }
}

TEST_F(UploadTest, FileAndAddressFailures) {
    fs::path dir = scratch("UploadFileFailures");
    FakeServer srv(serverOptions(dir, R"({"require_session": false})"));
    fs::path plain = dir / "plain.txt";
    std::ofstream(plain) << "x";
    // Two links that point at each other: opening either one can never reach a file, and the
    // system reports too many levels of links.
    fs::create_symlink("loop2", dir / "loop1");
    fs::create_symlink("loop1", dir / "loop2");
    struct Case {
        std::string url;
        std::string file;
        std::int32_t result;
        std::string text;
        std::vector<std::string> lines;
    };
    const std::string url = srv.url("/upload?typ=CZ");
    // A file that cannot be opened fails after the connection line but before the one that
    // announces sending.
    const std::vector<std::string> fileFailed = {kVorbereitet, kVerbindung, kFehler, kFertig};
    // A URL refused by its scheme or host ends earlier still, without the connection line and
    // without the error line.
    const std::vector<std::string> notStarted = {kVorbereitet, kFertig};
    // The file cases cover one code each: 2 for no such file, 3 for a path that treats a plain
    // file as a directory, 5 for a directory, 206 for a name of 300 characters where common file
    // systems allow 255, 1921 for the link loop.
    const Case cases[] = {
        {url, (dir / "missing.bin").string(), 2, general(2), fileFailed},
        {url, (plain / "x").string(), 3, general(3), fileFailed},
        {url, dir.string(), 5, general(5), fileFailed},
        {url, (dir / std::string(300, 'n')).string(), 206, general(206), fileFailed},
        {url, (dir / "loop1").string(), 1921, general(1921), fileFailed},
        {"http://127.0.0.1:" + std::to_string(closedPort()) + "/upload",
         plain.string(),
         12029,
         net::code_text(12029),
         {kVorbereitet, kVerbindung, kFehler, kFertig}},
        // The upload URL carries the session id: never over plain http to another host.
        {"http://billing.invalid/upload", plain.string(), 12043, net::code_text(12043), notStarted},
        {"file:///etc/passwd", plain.string(), 12006, net::code_text(12006), notStarted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " " + c.url);
        CPostThreadParam p;
        p.m_url = c.url;
        p.m_datei = c.file;
        RecordingTarget window;
        Outcome r = upload(p, window);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.text, c.text);
        EXPECT_EQ(statusLines(r.messages), c.lines);
    }
    if (::geteuid() != 0) { // root reads anything
        fs::path locked = dir / "locked.bin";
        std::ofstream(locked) << "x";
        ::chmod(locked.c_str(), 0);
        CPostThreadParam p;
        p.m_url = url;
        p.m_datei = locked.string();
        RecordingTarget window;
        // Same code as for a directory: a file without read permission and something that is no
        // regular file are both reported as 5.
        EXPECT_EQ(upload(p, window).result, 5);
    }
    // Holds for the whole table and the locked file: the file is checked before a request reaches
    // the server, so a bad path leaves no trace there.
    EXPECT_EQ(srv.requests().size(), 0u);
}

// The file changes while it is sent: a file error (-2) that names the file, not a network one,
// and never the last byte of a mix of two versions.
TEST_F(UploadTest, FileThatChangesWhileItIsSent) {
    fs::path dir = scratch("UploadFileChanges");
    FakeServer srv(serverOptions(dir, R"({"require_session": false})"));
    fs::path file = dir / "batch.bin";
    // Three kinds of change: a smaller size, a larger size, and new content at the same size. The
    // last one cannot be found by comparing lengths.
    struct Case {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"shrinks", [&] { fs::resize_file(file, 0); }},
        {"grows", [&] { std::ofstream(file, std::ios::app) << "mehr"; }},
        {"rewritten in place",
         [&] {
             // Opening for input and output together keeps the content; output alone would
             // truncate the file and turn this case into the first one.
             std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
             // Offset 1048575 is the last byte of the 1 MiB file, so the write replaces it without
             // making the file longer, and it hits a part that has not been sent yet.
             f.seekp(1024 * 1024 - 1);
             f.put('x');
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written anew for each case, because the case before has changed the file.
        testserver::writePatternFile(file, 1024 * 1024);
        CPostThreadParam p;
        p.m_url = srv.url("/upload?typ=CZ");
        p.m_datei = file.string();
        RecordingTarget window;
        bool changed = false;
        window.onPost = [&](const platform::Message& m) {
            // Changes the file once, at the first progress above 0. With 1024 pieces that is P1
            // after the twelfth (12 * 90 / 1024 = 1.05), when sending has begun and nearly all of
            // the file is still to come.
            if (m.id == WM_UPLOAD_PROGRESS && m.wparam > 0 && !std::exchange(changed, true))
                c.change();
        };
        Outcome r = upload(p, window);
        EXPECT_EQ(r.result, -2);
        EXPECT_EQ(r.text, je_ausgabe("Die Datei ", "Le fichier ") + file.string() +
                              je_ausgabe(" wurde während der Übertragung verändert.\nBitte versuchen Sie die "
                                         "Übertragung erneut.",
                                         " a été modifié pendant la transmission.\nVeuillez réessayer la "
                                         "transmission."));
        EXPECT_EQ(statusLines(r.messages),
                  (std::vector<std::string>{kVorbereitet, kVerbindung, kVersendet, kFehler, kFertig}));
        EXPECT_EQ(std::count(r.messages.begin(), r.messages.end(), "P100"), 0);
    }
    // The last byte was held back, so the server never had a complete body to book, not even when
    // the file had kept its length.
    for (const auto& entry : srv.waitForRequests(3))
        EXPECT_NE(entry.upload, "booked");
}

// A server that refuses the body it took leaves the bar where the upload stopped.
TEST_F(UploadTest, RefusalAfterTheWholeBodyDoesNotFillTheBar) {
    fs::path dir = scratch("UploadRefused");
    fs::path file = dir / "batch.bin";
    testserver::writePatternFile(file, 3 * 1024);
    // A new server for each status, each with a directory of its own below the scratch directory;
    // the file is shared because the upload only reads it.
    for (int status : {403, 413, 404}) {
        FakeServer srv(serverOptions(dir / std::to_string(status),
                                     R"({"endpoints": {"/upload": {"status": )" + std::to_string(status) +
                                         R"(, "body": "nein"}}})"));
        CPostThreadParam p;
        p.m_url = srv.url("/upload?typ=CZ");
        p.m_datei = file.string();
        RecordingTarget window;
        Outcome r = upload(p, window);
        EXPECT_EQ(r.result, -3) << status;
        std::vector<std::string> progress;
        for (const std::string& w : r.messages)
            if (w.starts_with("P"))
                progress.push_back(w);
        // Three pieces bring the bar to 90 as in a good upload. P100 is missing because it depends
        // on the answer's status, not on the body being out.
        EXPECT_EQ(progress, (std::vector<std::string>{"P0", "P0", "P30", "P60", "P90"})) << status;
    }
}
