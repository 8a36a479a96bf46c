/*
 * Checks the fake server itself, so that other tests can build on it: its login and upload
 * protocol, the faults a scenario can order, file delivery over HTTPS and its ending by itself.
 * Each test starts a server through options(), sends requests with fetch() and compares both what
 * libcurl saw and what the server logged. Since the log is written separately from the answer,
 * tests go through waitForRequests() and assert the size before they index it.
 */
#include "tests/server/FakeServer.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using testserver::FakeServer;
using testserver::Options;
using testserver::Tls;

namespace {

// Wipes what an earlier run left. Two servers alive at once need different names, or the second
// would delete the first one's files.
fs::path scratch(const char* name) {
    fs::path d = fs::path(TRNVL_TEST_BINARY_DIR) / "tmp" / name;
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

// The server gets a subdirectory because its constructor empties it; files a test puts beside it
// stay. The certificate directory is common to the tests, so the set is made once.
Options options(const char* name, const std::string& scenario = "{}", Tls tls = Tls::none) {
    Options o;
    o.dir = scratch(name) / "server";
    o.certDir = fs::path(TRNVL_TEST_BINARY_DIR) / "tmp" / "certs";
    o.scenario = scenario;
    o.tls = tls;
    return o;
}

// status stays 0 when no HTTP answer came, so rc has to be read with it.
struct Reply {
    CURLcode rc = CURLE_OK;
    long status = 0;
    std::string body;
};

// libcurl takes a return value other than s * n as a failed write and breaks off the transfer.
size_t collect(char* p, size_t s, size_t n, void* ud) {
    static_cast<std::string*>(ud)->append(p, s * n);
    return s * n;
}

// One request by plain libcurl, independent of the client's own request layer.
Reply fetch(const std::string& url, const std::string* post = nullptr, const fs::path& ca = {}) {
    Reply r;
    CURL* h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &r.body);
    if (!ca.empty())
        curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
    // libcurl does not copy the POSTFIELDS data, so the string must live until the transfer is
    // done. The explicit size lets it contain null bytes.
    if (post) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, post->data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(post->size()));
    }
    r.rc = curl_easy_perform(h);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
    curl_easy_cleanup(h);
    return r;
}

} // namespace

TEST(FakeServer, SpeaksLoginKeepAliveAndUpload) {
    FakeServer srv(options("FakeServerProtocol", R"({"accounts": {"anna": "geheim"}})"));
    std::string wrong = "benutzer=anna&passwort=falsch";
    Reply refused = fetch(srv.url("/login"), &wrong);
    EXPECT_EQ(refused.body, "LOGINNOTOK: Benutzername oder Kennwort ist falsch.\r\n");

    std::string form = "benutzer=anna&passwort=geheim&ClientVersion=TN_CL%20%5B1.0%5D";
    Reply login = fetch(srv.url("/login"), &form);
    ASSERT_EQ(login.status, 200);
    // The refused login is entry 0 of the log, the accepted one entry 1.
    auto log = srv.waitForRequests(2);
    ASSERT_EQ(log.size(), 2u);
    std::string sid = log[1].session;
    ASSERT_FALSE(sid.empty());
    EXPECT_EQ(login.body, "SESSIONID: " + sid + "\r\nSTARTURL: " + srv.url("/start") +
                              "\r\nVERTLIST: 123456=Praxis Muster\r\n");
    EXPECT_EQ(log[1].form["benutzer"], "anna");
    EXPECT_EQ(log[1].form["passwort"], "***"); // never written to the log in clear
    EXPECT_EQ(log[1].form["ClientVersion"], "TN_CL [1.0]");

    std::string alive = "CurrentSessionId=" + sid;
    EXPECT_EQ(fetch(srv.url("/alive"), &alive).body, "1");
    std::string stale = "CurrentSessionId=S0";
    EXPECT_EQ(fetch(srv.url("/alive"), &stale).body, "0");

    std::string batch = "batch bytes";
    Reply booked =
        fetch(srv.url("/upload?vertnr=123456&stpnr=7&typ=CZ&session-id=" + sid + "&nichtbuchen=0"), &batch);
    EXPECT_EQ(booked.body, "TN_NEXTURL: " + srv.url("/next") + "\r\nTN_SENDOK: NOMSG\r\n");
    Reply expired = fetch(srv.url("/upload?typ=CZ&session-id=S0"), &batch);
    EXPECT_EQ(expired.body, "TN_SESSIONEND");
    Reply test = fetch(srv.url("/upload?typ=TD&session-id=" + sid), &batch);
    EXPECT_EQ(test.body, "OK");

    // Two logins, two alive calls and three uploads make 7 entries, so the uploads are entries 4
    // to 6. The 11 bytes of the batch text are the body length expected below.
    log = srv.waitForRequests(7);
    ASSERT_EQ(log.size(), 7u);
    EXPECT_EQ(log[4].upload, "booked");
    EXPECT_EQ(log[4].bodyLen, 11);
    fs::path copy = fs::path(TRNVL_TEST_BINARY_DIR) / "tmp" / "FakeServerProtocol" / "batch";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // it is hashed.
    std::ofstream(copy, std::ios::binary) << batch;
    EXPECT_EQ(log[4].bodySha256, testserver::sha256Hex(copy));
    EXPECT_EQ(log[5].upload, "session_end");
    EXPECT_EQ(log[6].upload, "test");
}

// Each fault the scenarios offer, as plain libcurl sees it and as the log records it.
TEST(FakeServer, ScenarioFaults) {
    struct Case {
        const char* endpoint;
        CURLcode rc;
        long status;
        const char* outcome;
    };
    // The last three fields are the expected results. A connection cut in mid-answer still shows
    // status 200, as the header had arrived; the redirect shows 302, as fetch() does not follow
    // it.
    const Case cases[] = {
        {R"({"status": 500, "body": "kaputt"})", CURLE_OK, 500, "answered"},
        {R"({"garbage": "kein HTTP\r\n"})", CURLE_UNSUPPORTED_PROTOCOL, 0, "garbage"},
        {R"({"drop": "before_answer"})", CURLE_GOT_NOTHING, 0, "closed_without_answer"},
        {R"({"drop": "mid_answer", "body_size": 100000})", CURLE_PARTIAL_FILE, 200, "closed_mid_answer"},
        {R"({"reset": "mid_answer", "body_size": 100000})", CURLE_RECV_ERROR, 200, "reset_mid_answer"},
        {R"({"redirect": "{base}/start"})", CURLE_OK, 302, "answered"},
    };
    FakeServer srv(options("FakeServerFaults"));
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.endpoint);
        srv.setScenario(std::string(R"({"endpoints": {"/x": )") + c.endpoint + "}}");
        std::string body = "a=b";
        Reply r = fetch(srv.url("/x"), &body);
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_EQ(r.status, c.status);
        // One server handles all cases and its log keeps growing, so the third case waits for 3
        // entries and back() is the request just sent.
        auto log = srv.waitForRequests(++n);
        ASSERT_EQ(log.size(), static_cast<std::size_t>(n));
        EXPECT_EQ(log.back().outcome, c.outcome);
        EXPECT_EQ(log.back().bodyLen, 3);
    }
}

TEST(FakeServer, SequenceHandsOutOneEntryPerRequestThenTheProtocol) {
    FakeServer srv(
        options("FakeServerSequence",
                R"({"endpoints": {"/alive": {"sequence": [{"body": "eins"}, {"status": 503}]}}})"));
    std::string form = "CurrentSessionId=x";
    EXPECT_EQ(fetch(srv.url("/alive"), &form).body, "eins");
    EXPECT_EQ(fetch(srv.url("/alive"), &form).status, 503);
    // The two entries of the sequence are used up, so the normal protocol answers, with 0 for the
    // unknown session x.
    EXPECT_EQ(fetch(srv.url("/alive"), &form).body, "0");
}

TEST(FakeServer, ServesFilesAndHttpsWithTheTestCa) {
    FakeServer srv(
        options("FakeServerHttps", R"({"files": {"/update/tn_setup.exe": {"size": 70000}}})", Tls::trusted));
    fs::path ca = FakeServer::caFile(fs::path(TRNVL_TEST_BINARY_DIR) / "tmp" / "certs");
    Reply r = fetch(srv.httpsUrl("/update/tn_setup.exe"), nullptr, ca);
    ASSERT_EQ(r.rc, CURLE_OK);
    ASSERT_EQ(r.body.size(), 70000u);
    // The same pattern as writePatternFile() makes. The cast matters because values above 127
    // would be negative in a signed char.
    for (std::size_t i = 0; i < r.body.size(); ++i)
        ASSERT_EQ(static_cast<unsigned char>(r.body[i]), i % 251) << i;
    // Without the test CA the certificate does not validate.
    EXPECT_EQ(fetch(srv.httpsUrl("/start")).rc, CURLE_PEER_FAILED_VERIFICATION);
    // The failed handshake is logged as well, hence two entries for one answered request.
    auto log = srv.waitForRequests(2);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].scheme, "https");
    EXPECT_EQ(log[1].outcome, "tls_failed");
}

TEST(FakeServer, StopsByItself) {
    Options o = options("FakeServerBounded");
    o.maxRequests = 1;
    FakeServer byCount(o);
    EXPECT_EQ(fetch(byCount.url("/start")).status, 200);
    Options l = options("FakeServerLifetime");
    l.lifetimeSeconds = 0.5;
    FakeServer byTime(l);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Ends early once both servers are gone; the limit of 5 seconds keeps a server that never ends
    // from hanging the test. running() does not reap, which is left to the destructors.
    while ((byCount.running() || byTime.running()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(byCount.running());
    EXPECT_FALSE(byTime.running());
}
