/*
 * Turns the PAD billing file found in the spool directory into a send job and supplies the figures
 * and texts shown for it. The constructor works in a fixed order: finish a batch booked earlier,
 * find and copy the next file, check its type, load it, then copy totals and contract number into
 * the job's own members. Those copies matter because the loaded file is released after booking
 * while dates and counts can still be asked for. The work copy's counter and the number to be
 * booked both come from a stored last_stapel setting plus one.
 */
#include "qvl_pad/CPADSpool.h"

#include "model/COstabschlagTabelle.h"
#include "model/CQuzException.h"
#include "model/DateiTyp.h"
#include "platform/dir.h"
#include "platform/number.h"
#include "platform/prompt.h"

#include <cmath>
#include <filesystem>
#include <fmt/printf.h>

namespace fs = std::filesystem;

namespace {

namespace text {
constexpr const char* kMehrereDateien = "Im Abrechnungsausgangsverzeichnis befinden sich %d Dateien.\nBitte "
                                        "versenden Sie die Dateien, indem Sie den "
                                        "Rechnungsversand mehrfach ausführen!";
constexpr const char* kFalschesFormat =
    "Die Datei \"%s\" im Spoolverzeichniss entspricht keinem zulässigen PAD-Format!";
constexpr const char* kKundeUngleich = "GetPAD().K.kndnr!=GetPAD().m_kndnr";
constexpr const char* kCaption = "tarnovel";
constexpr const char* kOhneMinderung = "Bei der Ermittlung des Gesamtbetrages wurden\nkeine Minderungen "
                                       "berücksichtigt!";
constexpr const char* kMitMinderung = "Bei der Ermittlung des Gesamtbetrages wurden\nfolgende Minderungen "
                                      "berücksichtigt:\n\n";
constexpr const char* kMinderung6a = "- %d%%-ige Minderung nach 6a, Abs.1 GOÄ bei %d %s\n";
constexpr const char* kOstminderung = "- Ostminderung";
} // namespace text

} // namespace

CPADSpool::CPADSpool(const std::string& directory, std::int32_t waehrungPflicht, bool euroDefault,
                     COstabschlagTabelle* ostTabelle, double prozent6a, std::int32_t strict,
                     platform::MessageTarget* owner)
    : m_pOstTabelle(ostTabelle), m_prozent6a(prozent6a) {
    m_pOwner = owner;
    m_letzterVersand.clear();
    CheckWechsellaufwerk(directory);
    // A batch that was booked but whose file was not yet removed is dealt with before the search;
    // otherwise OpenSpool could find that file and offer it a second time.
    if (std::string dir = directory.empty() ? GetProfilSpoolDir() : directory; !dir.empty())
        FinishBookedBatch(dir);
    // The work copy is made during this call. Inside this constructor body the virtual
    // CopyToWorkFile already resolves to the override below.
    std::string found = OpenSpool(directory, "PV??????.DAT");
    if (found.empty())
        return;
    if (m_anzahlDateien > 1)
        platform::prompt(fmt::sprintf(text::kMehrereDateien, m_anzahlDateien), text::kCaption);
    const int typ = GetDateiTyp(found);
    if (typ != DATEITYP_PAD && typ != DATEITYP_PAD_CRLF)
        THROW_QUZ(-1, fmt::sprintf(text::kFalschesFormat, found));

    m_pDatei = std::make_unique<CPADDatei>(found, waehrungPflicht, euroDefault, typ == DATEITYP_PAD_CRLF,
                                           m_pOstTabelle, m_prozent6a, strict, 0);
    CPADDatei& datei = GetPAD();
    // When a constructor throws, its own destructor does not run, so ReleaseDatei would not be
    // reached; the stream is closed here instead.
    try {
        datei.LoadAll();
    } catch (const CQuzException&) {
        datei.m_pFile->close();
        throw;
    }
    // Borrowed from the object that m_pDatei owns, so it must not be used once that object is
    // released.
    m_pSendFile = datei.m_pFile.get();
    m_sendFilePath = datei.GetDateiPfad();
    if (datei.K.kndnr != datei.m_kndnr)
        THROW_QUZ(-1, text::kKundeUngleich);
    m_rechnungen = datei.m_rechnungen;
    m_gesamtbetrag = datei.m_gesamtbetrag;
    m_erstellDatum = datei.m_datum;
    m_anzahl6a = datei.m_anzahl6a;
    m_vertragsNr = datei.GetVertragsNr();
    m_letzterVersand = GetVersandProfil(m_vertragsNr + ":last_send", "");
}

CPADSpool::~CPADSpool() {
    // The worker reads the job's block only; it must be gone before the billing file closes.
    StopWorker();
    ReleaseDatei();
}

CPADDatei& CPADSpool::GetPAD() {
    return static_cast<CPADDatei&>(*m_pDatei);
}

int CPADSpool::GetStapelNr() {
    return -1;
}

std::string CPADSpool::GetErstellDatum() {
    // substr throws when the start lies past the end, so a short or empty date yields empty parts:
    // 20140301 gives 01.03.2014, an empty date gives just the two dots.
    auto teil = [this](std::size_t pos, std::size_t n) {
        return pos < m_erstellDatum.size() ? m_erstellDatum.substr(pos, n) : std::string();
    };
    return fmt::sprintf("%s.%s.%s", teil(6, 2), teil(4, 2), teil(0, 4));
}

int CPADSpool::GetLetzteStapelNr() {
    return platform::atoi_c(GetVersandProfil(m_vertragsNr + ":last_stapel", "0"));
}

bool CPADSpool::CopyToWorkFile(const std::string& source, std::string& work) {
    if (m_wechsellaufwerk)
        return CAbrechnungSpool::CopyToWorkFile(source, work);
    const fs::path src(source);
    // The file is not loaded yet, so the customer comes from its name: the stem PV012345 without
    // its first two characters gives 012345.
    const std::string name = src.stem().string();
    const std::string kunde = name.size() > 2 ? name.substr(2, 6) : std::string();
    const long long letzte = platform::atoi_c(GetVersandProfil(kunde + ":last_stapel", "0"));
    // The remainder of a negative stored value would be negative: the counter stays in 0 to 999.
    const long long zaehler = ((letzte + 1) % 1000 + 1000) % 1000;
    // With 7 stored the copy is PV012345_008.~RZ; with 999 the counter wraps to 000, so names
    // repeat after 1000 batches.
    work = (src.parent_path() / fmt::sprintf("%s_%03lld.~RZ", name, zaehler)).string();
    // Written beside the target under a fresh name and renamed into place: an old work copy is
    // replaced whole and a link of that name is replaced, never followed.
    std::error_code ec;
    return platform::copy_file(src, work, false, ec);
}

std::string CPADSpool::GetRechnungsDetails() {
    const int k = m_anzahl6a;
    // A table whose m_positiv is not set counts like no table at all.
    const bool ost = m_pOstTabelle && m_pOstTabelle->m_positiv;
    if (k == 0 && !ost)
        return text::kOhneMinderung;
    std::string t = text::kMitMinderung;
    // Rounded up to a whole percent for display only: 12.5 shows as 13%, while CPADDatei was given
    // the exact value.
    if (k > 0)
        t += fmt::sprintf(text::kMinderung6a, static_cast<int>(std::ceil(m_prozent6a)), k,
                          k == 1 ? "Rechnung" : "Rechnungen");
    if (ost)
        t += text::kOstminderung;
    return t;
}

std::string CPADSpool::BookingPrefix() const {
    return m_vertragsNr;
}

std::int64_t CPADSpool::BookedStapelNr() {
    // A PAD file carries no batch number: the stored count goes on by one.
    return platform::atoll_c(GetVersandProfil(m_vertragsNr + ":last_stapel", "0")) + 1;
}
