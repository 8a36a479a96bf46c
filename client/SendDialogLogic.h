#pragma once
// The decisions of the send dialog, free of any window toolkit: which send job the billing directory
// gets and the job itself, whether a loaded batch may be shown (nothing to send, kind gate, currency,
// a file with attachments but no control file), the currency rule, the partner labs of the contract,
// the attachment steps after the login, the completeness check before sending and the content list
// of each file kind. It shows nothing: each decision comes back with the messages (text, icon,
// buttons) that CSendADDlg shows, in order. What only a window can do (run a lab list in check
// mode) is asked of it through SendDialogLogic::Fenster.

#include "platform/prompt.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class CAbrechnungSpool;
struct COstabschlagTabelle;
namespace platform {
class MessageTarget;
}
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
    };

    // Messages to show, in order; each with its icon and buttons (the caption is the product's).
    using Meldungen = std::vector<platform::Prompt>;

    // A decision: go on or not, and what to show first.
    struct Entscheidung {
        bool weiter = false;
        Meldungen meldungen;
    };

    // The send job a spool kind gets.
    enum class Job { keiner, dds, pad, qvl, chz, cha };
    // Raises CQuzException -1 for a spool kind the dialog does not know.
    [[nodiscard]] static Job JobFuerSpoolTyp(int spoolTyp);

    // What the dialog opens with.
    struct Auftrag {
        std::string dir;                           // the billing directory
        unsigned char kontrollFlag = 0;            // answer a DDS-RZ control file
        platform::MessageTarget* ziel = nullptr;   // the window the job reports to
        COstabschlagTabelle* ostTabelle = nullptr; // filled from the settings for a PAD job, which keeps it
        std::string heute;                         // the local date as YYYYMMDD
    };

    // The batch of the billing directory as the dialog opens: its kind, its job and whether it is shown.
    struct Ladung {
        int spoolTyp = 0;
        Job art = Job::keiner;
        // Null when none was made, the directory holds nothing to send or the job failed; a job that is
        // refused after loading stays (its control file is answered when it ends).
        std::unique_ptr<CAbrechnungSpool> job;
        Entscheidung entscheidung;
    };

    explicit SendDialogLogic(Fenster& fenster) : m_fenster(fenster) {}

    // Finishes a booked batch of the directory, tells its kind, makes and loads the send job and runs
    // PruefeGeladen. A failure of the file becomes its message (with the answer -943 written into the
    // control file it names); nothing is raised.
    [[nodiscard]] static Ladung Lade(const Auftrag& auftrag);

    // The checks after the send job was made (job null when none was): nothing to send, the kind
    // gate (only CHZ and CHA are sent), the currency of the batch, and a batch that references
    // attachments without a control file. Raises nothing: an unknown currency is a refusal.
    [[nodiscard]] static Entscheidung PruefeGeladen(int spoolTyp, CAbrechnungSpool* job,
                                                    const std::string& dir, const std::string& today);

    // Accepts or refuses a batch's currency (0 DM, 1 EUR, 2 CHF) against the cut-over dates of the
    // settings on the day today (YYYYMMDD), with the warning or error it calls for. Raises
    // CQuzException -1 for an unknown currency code.
    [[nodiscard]] static Entscheidung CheckVersandWaehrung(int waehrung, const std::string& today);

    // The partner labs of a setting "<number>=\"<name>\";...": parts without '=' after their first
    // character are skipped.
    [[nodiscard]] static PartnerLabore ParsePartnerLabore(const std::string& wert);

    // After a successful login, first: for an interface-"02" file with attachments of an earlier
    // run in its work directory, the question whether to keep them (yes/no).
    [[nodiscard]] static std::optional<platform::Prompt> FrageFruehereAnlagen(CAbrechnungSpool& job);
    // The answer to that question: kept (taken over as the attachment list and container) or
    // deleted. Raises CQuzException -1 when the container cannot be written.
    static void FruehereAnlagen(CAbrechnungSpool& job, bool behalten);
    // After a successful login, then: unless every attachment decision is made, the reminder, after
    // which the dialog opens the content list.
    [[nodiscard]] std::optional<platform::Prompt> AnlagenHinweis(CAbrechnungSpool& job,
                                                                 const PartnerLabore& labore);

    // The first step of "Versenden": its refusal while lab services lack their attachment decisions.
    [[nodiscard]] std::optional<platform::Prompt> VorVersand(CAbrechnungSpool& job,
                                                             const PartnerLabore& labore);

    // Whether every attachment decision of the batch is made (always for kinds without lab lists).
    [[nodiscard]] bool CheckAttachmentsComplete(int dateiTyp, const PartnerLabore& labore);

    // After OK in a lab list: the DDS-RZ file's attachment container is written and becomes the file
    // to send. A file error becomes CQuzException -1 with its text; other kinds change nothing.
    static void NehmeAnlagenContainer(CAbrechnungSpool& job);

    // The message of a login that did not succeed; after three failures it names the service line.
    [[nodiscard]] static std::string LoginFehlerText(bool dreiFehlversuche, const std::string& produkt);

private:
    Fenster& m_fenster;
};
