#pragma once
// The test-file upload apart from its window: a user the login allowed to sends any file as a
// test file ("TD"). Builds the upload URL, runs the upload worker and says what the user is told
// at its end. The server's answer is not examined.

#include "net/CPostThreadParam.h"
#include "net/WorkerThread.h"
#include "platform/message.h"
#include "platform/prompt.h"

#include <string>
#include <string_view>

class CClientApp;

class TestUpload {
public:
    // The texts of the test upload in the edition's language.
    struct Texts {
        const char* dateiWahl;      // title of the file choice
        const char* info;           // "%s": the file's name
        const char* fehlerMitText;  // "%s": the worker's error text
        const char* fehlerOhneText; // "%d": the result code
        const char* erfolg;         // the file arrived
        const char* unterbrochen;   // cancelled, or no file chosen
        const char* keineDatei;     // "%s": the chosen path, which is no regular file
    };
    static const Texts& texts();

    struct Meldung {
        std::string text;
        platform::PromptIcon icon = platform::PromptIcon::none;
    };

    explicit TestUpload(CClientApp& app);
    ~TestUpload(); // stops a running upload and waits for its worker
    TestUpload(const TestUpload&) = delete;
    TestUpload& operator=(const TestUpload&) = delete;

    // "<base>?vertnr=..&stpnr=-1&typ=TD&session-id=..&filename=..&longfilename=..". Every value is
    // percent-encoded, so that no file name or session can add or change a query key.
    static std::string BuildUrl(std::string_view base, std::string_view vertrag, std::string_view session,
                                const std::string& path);

    // Takes the chosen file: its upload URL (profile URL, current contract, session) and the
    // information text.
    void SetFile(const std::string& path);
    const std::string& GetUrl() const { return m_uploadUrl; }
    const std::string& GetInfoText() const { return m_infoText; }

    // Starts the upload with window receiving the worker's messages; nothing while one runs.
    bool StartTransfer(platform::MessageTarget* window);
    // Sets the cancel event and, when the worker runs, waits once for its end.
    void CancelTransfer();
    bool IsBusy() const { return m_thread.busy(); }
    // After the worker's end message: collects the worker; what the user is told.
    [[nodiscard]] Meldung OnTransferDone();

    CPostThreadParam m_param; // filled before the start, read after the end

private:
    CClientApp& m_app;
    std::string m_uploadUrl;
    std::string m_dateiPfad;
    std::string m_infoText;
    WorkerThread m_thread; // after the block it works on, so it ends first
};
