#pragma once
// The decisions of the send dialog, free of any window toolkit: which send job a spool kind gets,
// whether a loaded batch may be shown (nothing to send, kind gate, currency, a file with
// attachments but no control file), the currency rule, the partner labs of the contract, the
// attachment step after the login, the completeness check before sending and the content list of
// each file kind. CSendADDlg shows what this decides; messages go through platform::prompt, and
// what only a window can do (run a lab list, open the content list) is asked of it through
// SendDialogLogic::Fenster.

#include <string>
#include <vector>

class CAbrechnungSpool;

// A partner laboratory of the current contract: its contract number and its name.
struct PartnerLabor {
    std::string nummer, name;
};
using PartnerLabore = std::vector<PartnerLabor>;

// The content list of a billing file's kind: none, the plain list of QVL and PAD files, the list of
// own scans (DDS-RZ interface "02"), or the list of delivered attachments (interface "03" and INI
// control-file deliveries).
enum class InhaltsListe { keine, einfach, scan, anlage };
[[nodiscard]] InhaltsListe ListeFuerDateiTyp(int dateiTyp);

class SendDialogLogic {
public:
    // What the window does for the decisions.
    class Fenster {
    public:
        virtual ~Fenster() = default;
        // Runs the lab list of that kind in check mode (never shown); true when every attachment
        // decision of the batch is made.
        virtual bool ListePruefen(InhaltsListe liste) = 0;
        // Opens the content list of the batch, as the button "Liste" does.
        virtual void ListeZeigen() = 0;
    };

    // The send job a spool kind gets.
    enum class Job { keiner, dds, pad, qvl, chz, cha };
    // Raises CQuzException -1 for a spool kind the dialog does not know.
    [[nodiscard]] static Job JobFuerSpoolTyp(int spoolTyp);

    explicit SendDialogLogic(Fenster& fenster) : m_fenster(fenster) {}

    // The checks after the send job was made (job null when none was): nothing to send, the kind
    // gate (only CHZ and CHA are sent), the currency of the batch, and a batch that references
    // attachments without a control file. Each refusal shows its message; true when the batch is
    // shown. today is the local date as YYYYMMDD. Raises nothing: an unknown currency is shown.
    [[nodiscard]] bool PruefeGeladen(int spoolTyp, CAbrechnungSpool* job, const std::string& dir,
                                     const std::string& today);

    // Accepts or refuses a batch's currency (0 DM, 1 EUR, 2 CHF) against the cut-over dates of the
    // settings on the day today (YYYYMMDD), with the warning or error it calls for. Raises
    // CQuzException -1 for an unknown currency code.
    [[nodiscard]] static bool CheckVersandWaehrung(int waehrung, const std::string& today);

    // The partner labs of a setting "<number>=\"<name>\";...": parts without '=' after their first
    // character are skipped.
    [[nodiscard]] static PartnerLabore ParsePartnerLabore(const std::string& wert);

    // After a successful login: for an interface-"02" file the question about attachments kept from
    // an earlier run, then, unless every decision is made, the reminder and the content list.
    void NachAnmeldung(CAbrechnungSpool& job, const PartnerLabore& labore);

    // The first step of "Versenden": false (after its message) while lab services lack their
    // attachment decisions.
    [[nodiscard]] bool VorVersand(CAbrechnungSpool& job, const PartnerLabore& labore);

    // Whether every attachment decision of the batch is made (always for kinds without lab lists).
    [[nodiscard]] bool CheckAttachmentsComplete(int dateiTyp, const PartnerLabore& labore);

    // After OK in a lab list: the DDS-RZ file's attachment container is written and becomes the file
    // to send. A file error becomes CQuzException -1 with its text; other kinds change nothing.
    static void NehmeAnlagenContainer(CAbrechnungSpool& job);

    // The message of a login that did not succeed; after three failures it names the service line.
    [[nodiscard]] static std::string LoginFehlerText(bool dreiFehlversuche, const std::string& produkt);

private:
    // Attachments of an earlier run in the work directory of an interface-"02" file: kept (taken
    // over as its attachment list and container) or deleted, as the user answers.
    static void FruehereAnlagen(CAbrechnungSpool& job);

    Fenster& m_fenster;
};
