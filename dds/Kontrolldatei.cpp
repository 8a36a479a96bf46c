/*
 * Turns a control file into a loaded billing file whose attachments are bound to their invoices.
 * LoadKontrolldatei drives the work: it reads the key data and attachment lines, deciphers and
 * loads the billing file, compares the two, binds each line to an 0850 record and writes the
 * container last. Most failures go through fehler_mit_status, which leaves code and text in the
 * control file before it raises the error. The remaining functions read, mark or answer the
 * control file on their own and can be called without a load. STAPELNUMMER links them: it names
 * the billing file, and once it is marked as sent it no longer reads as a number.
 */
#include "dds/Kontrolldatei.h"

#include "model/CQuzException.h"
#include "model/CSatz.h"
#include "model/CVDDSCrypt.h"
#include "platform/catalogue.h"
#include "platform/file.h"
#include "platform/ini.h"
#include "platform/number.h"
#include "platform/text.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fmt/printf.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

namespace text {
constexpr const char* kFehlendeDaten = "Falsche oder fehlende Daten in Kontolldatei \"%s\" Section: [%s]\r\n";
constexpr const char* kStapelnummer =
    "Irreguläre oder fehlende Stapelnummer in Kontolldatei \"%s\" Section: [%s]\r\n";
constexpr const char* kZeilenfehler = "Datenfehler in Kontrolldatei \"%s\" \t\t\t\t\tSection/Key: [%s]%s\r\n";
constexpr const char* kNichtIdentisch =
    "Datenfehler in Kontrolldatei: %s nicht identisch in Abrechnungsdatei!\r\n";
constexpr const char* kContainer =
    "Datenfehler in Kontrolldatei: Die Abrechnungsdatei \"%s\" ist bereits ein "
    "Anlagencontainer und kann so nicht versendet werden!\r\n";
constexpr const char* kListe = "interner Fehler bei Erzeugung von Anlagenliste: [%d(%d)/%s]\r\n";
constexpr const char* kNichtReferenziert =
    "Anlagenzuordnungsfehler: Eine oder mehrere Anlagedateien werden in "
    "der Abrechnungsdatei nicht richtig referenziert (\"%s\")\r\n";
constexpr const char* kTypNichtErlaubt =
    "Anlagenzuordnungsfehler: Eine oder mehrere Anlagedateien entsprechen "
    "keinem zugelassenen Dateityp (\"%s\")\r\n";
constexpr const char* kStatusNichtGeschrieben =
    "Der Status konnte nicht in die Steuerdatei %s geschrieben werden!";
// The text must not begin with the number: with the parenthesis in front, a marked STAPELNUMMER
// reads as 0, which is how CheckStapelnummer and StapelVersendetWert recognise a batch already
// sent.
constexpr const char* kVersendet = " (Nr. %d wurde versendet !)";
constexpr const char* kUnspezifiziert = " (unspezifizierter Fehler)";
} // namespace text

constexpr const char* kEinstellungen = "Einstellungen";
constexpr const char* kAnlagen = "Anlagen";
constexpr const char* kRueckgabe = "Rueckgabe";
constexpr std::size_t kMaxPfad = 255;
constexpr std::size_t kMaxReferenz = 10;
// Values of the control file are read into a buffer of this size.
constexpr std::size_t kKontrollwertPuffer = 512;
// The key format "ANLAGE%05d" cannot name more lines than this.
constexpr int kMaxAnlagenZeilen = 99999;

std::string_view ohne_endblanks(std::string_view s) {
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

std::string gross(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Writes the status and raises the error with the same code and text.
[[noreturn]] void fehler_mit_status(const std::string& kontrollDatei, int code, const std::string& meldung) {
    if (!WriteRueckgabe(kontrollDatei, code, meldung))
        THROW_QUZ(code, meldung + "\n" + RueckgabeNichtGeschrieben(kontrollDatei));
    THROW_QUZ(code, meldung);
}

// Invoice that holds data record r: the first whose record range reaches beyond r.
DDSrzRechnung* rechnung_von_satz(DDSrzDatei& datei, int r) {
    for (std::size_t i = 0; i < datei.m_pRechnungen.size(); ++i) {
        DDSrzRechnung* re = datei.GetDDSRechnung(static_cast<int>(i));
        if (re && re->m_ersterSatz + re->m_anzahlSaetze > r)
            return re;
    }
    return nullptr;
}

} // namespace

// "a.pdf [4711],2" gives path "a.pdf", reference "4711" and occurrence 2; without a comma the
// occurrence is 0. On false, out is left unchanged. A disallowed extension is no parse error: it
// is only noted in m_typErlaubt, and LoadKontrolldatei reports it after the binding.
bool ParseKontrollAnlage(std::string_view zeile, KontrollAnlage& out) {
    const std::size_t auf = zeile.find('[');
    const std::size_t zu = zeile.find(']');
    const std::size_t komma = zeile.find(',');
    if (auf == std::string_view::npos || auf == 0 || zu == std::string_view::npos || zu < auf)
        return false;
    // The first comma of the whole line is looked at, so a path that contains a comma is refused
    // as well.
    if (komma != std::string_view::npos && komma < zu)
        return false;
    // The blanks between path and bracket are dropped before the length is cut, so they do not use
    // up any of the 255 characters.
    out.m_pfad = std::string(ohne_endblanks(zeile.substr(0, auf)).substr(0, kMaxPfad));
    out.m_referenz = std::string(ohne_endblanks(zeile.substr(auf + 1, zu - auf - 1)).substr(0, kMaxReferenz));
    out.m_vorkommen = komma == std::string_view::npos ? 0 : platform::atoi_c(zeile.substr(komma + 1));
    out.m_zugeordnet = 0;
    out.m_typErlaubt = IsAnlageTypeAllowed(fs::path(out.m_pfad).extension().string()) ? 1 : 0;
    return true;
}

std::string ReadKontrollwert(std::string_view section, std::string_view key, const std::string& kontrollDatei,
                             int& missing) {
    return ReadKontrollwert(platform::IniDocument(kontrollDatei, kKontrollwertPuffer - 1), section, key,
                            missing);
}

std::string ReadKontrollwert(const platform::IniDocument& kontrollDatei, std::string_view section,
                             std::string_view key, int& missing) {
    // "#" is the default that stands for an absent key, so a key whose value is exactly "#" counts
    // as missing too. A key that is present but empty is not missing.
    std::string wert = kontrollDatei.get_string(section, key, "#", kKontrollwertPuffer);
    if (wert == "#") {
        missing = 1;
        return {};
    }
    return wert;
}

// A missing key raises an error, while a key that is present but not above 0 only gives false, so
// callers can tell a damaged control file from a batch already sent.
bool CheckStapelnummer(const std::string& kontrollDatei) {
    int missing = 0;
    std::string wert = ReadKontrollwert(kEinstellungen, "STAPELNUMMER", kontrollDatei, missing);
    if (missing)
        fehler_mit_status(kontrollDatei, 29,
                          fmt::sprintf(text::kStapelnummer, kontrollDatei, kEinstellungen));
    return platform::atoi_c(wert) > 0;
}

// For STAPELNUMMER 12 the result is " (Nr. 12 wurde versendet !)". Applied to that text again, the
// number reads as 0 and the result is empty, so a batch cannot be marked twice.
std::string StapelVersendetWert(const std::string& kontrollDatei) {
    int missing = 0;
    std::string wert = ReadKontrollwert(kEinstellungen, "STAPELNUMMER", kontrollDatei, missing);
    const int nummer = platform::atoi_c(wert);
    if (missing || nummer == 0)
        return {};
    return fmt::sprintf(text::kVersendet, nummer);
}

bool MarkStapelVersendet(const std::string& kontrollDatei) {
    const std::string versendet = StapelVersendetWert(kontrollDatei);
    return !versendet.empty() &&
           platform::ini_write_string(kontrollDatei, kEinstellungen, "STAPELNUMMER", versendet);
}

bool WriteRueckgabe(const std::string& kontrollDatei, int status, std::string_view text) {
    // The status is written even when the error text could not be: it is what the practice
    // software waits for; the result then reports the failure.
    const bool fehlerGeschrieben =
        status == 0 ||
        platform::ini_write_string(kontrollDatei, kRueckgabe, "Error",
                                   text.empty() ? std::string_view(text::kUnspezifiziert) : text);
    // Error is written before Status, so whoever waits for the status finds the text already in
    // place. Both writes are finished before their results are joined; joining the calls directly
    // with && would skip the status after a failed error text.
    const bool statusGeschrieben =
        platform::ini_write_string(kontrollDatei, kRueckgabe, "Status", fmt::sprintf("%d", status));
    return fehlerGeschrieben && statusGeschrieben;
}

std::string RueckgabeNichtGeschrieben(const std::string& kontrollDatei) {
    // The translation is looked up before the file name is put in, so a translated text has to
    // keep the %s.
    return fmt::sprintf(platform::translate("Kontrolldatei", text::kStatusNichtGeschrieben), kontrollDatei);
}

bool IsAnlageTypeAllowed(std::string_view extension) {
    std::string e = gross(extension);
    // Adding the dot first lets "pdf" and ".PDF" meet the same comparison. An empty extension
    // becomes "." and is refused.
    if (e.empty() || e.front() != '.')
        e.insert(e.begin(), '.');
    return e == ".TIF" || e == ".TIFF" || e == ".PDF";
}

// The handler belongs to the whole function body, so a file error from any step below leaves as a
// CQuzException. The order of steps matters: nothing is bound before the counts and key data
// agree, and the container is written only after every line has passed.
std::unique_ptr<DDSrz3Datei> LoadKontrolldatei(const std::string& kontrollDatei, int currencyRequired,
                                               int strict, bool& decrypted, bool kontrollFlag) try {
    decrypted = false;
    int missing = 0;
    // Read once: every later lookup works on what was read here.
    const platform::IniDocument steuer(kontrollDatei, kKontrollwertPuffer - 1);
    // The reads up to the attachment count share one missing flag, which is never reset between
    // them, so a single test afterwards covers them all.
    const int kundennummer =
        platform::atoi_c(ReadKontrollwert(steuer, kEinstellungen, "Kundennummer", missing));
    const int stapelnummer =
        platform::atoi_c(ReadKontrollwert(steuer, kEinstellungen, "Stapelnummer", missing));
    const std::string datum = ReadKontrollwert(steuer, kEinstellungen, "Datum", missing);
    const int rechnungen = platform::atoi_c(ReadKontrollwert(steuer, kEinstellungen, "Rechnungen", missing));
    // The key Anlagen in [Einstellungen] holds the number of lines; the section [Anlagen] holds
    // the lines themselves.
    const int n = platform::atoi_c(ReadKontrollwert(steuer, kEinstellungen, "Anlagen", missing));
    // The attachment count sizes the list below: a negative or impossible count is wrong data.
    if (missing || n < 0 || n > kMaxAnlagenZeilen)
        fehler_mit_status(kontrollDatei, 27,
                          fmt::sprintf(text::kFehlendeDaten, kontrollDatei, kEinstellungen));

    // Batch 12 gives "RZ0012.001" in the directory of the control file. Four digits are a minimum
    // width, so 12345 gives "RZ12345.001".
    const std::string pfad =
        (fs::path(kontrollDatei).parent_path() / fmt::sprintf("RZ%04d.001", stapelnummer)).string();

    {
        // Deciphering has to come before the billing file is opened, because DDSrz3Datei reads the
        // same path. The inner block ends the life of crypt before that.
        CVDDSCrypt crypt(pfad);
        if (crypt.DetectEncrypted() != 0) {
            crypt.DecryptFile("", true);
            decrypted = true;
        }
    }

    // The lines are collected as they are read, so that a count far beyond the lines present
    // fails at the first missing key instead of sizing anything.
    std::vector<KontrollAnlage> zeilen;
    for (int i = 1; i <= n; ++i) {
        std::string key = fmt::sprintf("ANLAGE%05d", i);
        std::string zeile = ReadKontrollwert(steuer, kAnlagen, key, missing);
        if (missing && n < 999) {
            missing = 0;
            key = fmt::sprintf("ANLAGE%03d", i);
            zeile = ReadKontrollwert(steuer, kAnlagen, key, missing);
        }
        KontrollAnlage a;
        // The message names the key tried last. No status is written here; code 28 goes to the
        // caller only.
        if (missing || !ParseKontrollAnlage(zeile, a))
            THROW_QUZ(28, fmt::sprintf(text::kZeilenfehler, kontrollDatei, kAnlagen, key));
        zeilen.push_back(std::move(a));
    }

    auto datei = std::make_unique<DDSrz3Datei>(pfad, currencyRequired, strict);
    if (datei->m_containerTyp == DDSrzDatei::kContainerSatzart) {
        // The control file names attachments of its own: a container in its place would leave
        // nothing that could be bound or sent.
        datei->EntferneEntpackt();
        datei.reset();
        fehler_mit_status(kontrollDatei, 534, fmt::sprintf(text::kContainer, pfad));
    }
    datei->m_kontrollDatei = kontrollDatei;
    datei->LoadAll();

    // Each test overwrites the one before, so if several values differ the last one is reported:
    // with a wrong customer number and a wrong date, the message names the date. The date is
    // compared as text, character by character.
    const char* abweichung = nullptr;
    if (n != datei->GetAnlagenAnzahl(0))
        abweichung = "Anzahl der Anlagen";
    if (kundennummer != datei->m_kndnr)
        abweichung = "Kundennummer";
    if (stapelnummer != datei->m_stapelNr)
        abweichung = "Stapelnummer";
    if (datum != datei->m_datum)
        abweichung = "Datum der Erstellung";
    if (rechnungen != datei->m_rechnungen)
        abweichung = "Anzahl der Rechnungen";
    if (abweichung)
        fehler_mit_status(kontrollDatei, 534, fmt::sprintf(text::kNichtIdentisch, abweichung));

    datei->SetAnlagenAnzahl(n);
    // The files are added in line order because the binding below uses one index for both lists:
    // entry j of m_pAnlage has to belong to entry j of zeilen.
    for (int k = 0; k < n; ++k)
        if (!datei->AddAnlageDatei(zeilen[static_cast<std::size_t>(k)].m_pfad))
            fehler_mit_status(kontrollDatei, 534,
                              fmt::sprintf(text::kListe, k, n, zeilen[static_cast<std::size_t>(k)].m_pfad));

    const DDSrzRechnung* vorige = nullptr;
    int lauf = 0;
    const int saetze = static_cast<int>(datei->m_pSaetze.size());
    // The last record of the file is left out, and r is also kept inside the list of records
    // actually present.
    for (int r = 0; r + 1 < datei->m_saetze && r < saetze; ++r) {
        // The load keeps no object per record: only the unflagged 0850 records are made.
        if (!datei->IstSatz(static_cast<std::size_t>(r), 850, false))
            continue;
        const CSatz* satz = datei->GetSatz(r);
        if (!satz || satz->m_markiert || satz->m_satzart != 850)
            continue;
        DDSrzRechnung* re = rechnung_von_satz(*datei, r);
        const std::string sys(ohne_endblanks(re ? re->m_sysRechNr : std::string()));
        // File names are compared in capitals and without their directory, whereas the reference
        // has to match exactly.
        const std::string name = gross(ohne_endblanks(satz->GetFeld(1)));
        const std::string beschreibung(ohne_endblanks(satz->GetFeld(2)));
        for (int j = 0; j < n; ++j) {
            KontrollAnlage& z = zeilen[static_cast<std::size_t>(j)];
            // A line serves one 0850 record only. Each record looks for the first line still free
            // that fits and stops there, so lines and records are paired one to one.
            if (z.m_zugeordnet)
                continue;
            if (!kontrollFlag) {
                // Without kontrollFlag neither name nor reference is looked at: the first 0850
                // record takes the first line, the second record the second line, and so on.
                z.m_zugeordnet = 1;
            } else if (gross(fs::path(z.m_pfad).filename().string()) == name && z.m_referenz == sys) {
                datei->m_pAnlage[static_cast<std::size_t>(j)].m_beschreibung = beschreibung;
                z.m_zugeordnet = 1;
                bool gilt;
                // Two lines with the same file and reference are told apart by their occurrence.
                // The first 0850 record of an invoice sets lauf to 0 and accepts occurrence 0 or
                // 1. At the next record of the same invoice lauf becomes 1, which fits occurrence
                // 2.
                if (re == vorige) {
                    ++lauf;
                    gilt = lauf == z.m_vorkommen - 1;
                } else {
                    lauf = 0;
                    gilt = z.m_vorkommen < 2;
                }
                // The binding is taken back when the occurrence does not fit, so the line stays
                // free for a later record and the search goes on with the next line.
                if (!gilt)
                    z.m_zugeordnet = 0;
            }
            if (z.m_zugeordnet) {
                if (re)
                    re->AddAnlage(&datei->m_pAnlage[static_cast<std::size_t>(j)]);
                break;
            }
        }
        // Set even when no line was bound, because it tells the next 0850 record whether it still
        // belongs to the same invoice.
        vorige = re;
    }

    // All lines are tested for binding before any is tested for its type, so 538 wins over 539
    // when both apply. Each message names the first line concerned.
    for (const KontrollAnlage& z : zeilen)
        if (!z.m_zugeordnet)
            fehler_mit_status(kontrollDatei, 538, fmt::sprintf(text::kNichtReferenziert, z.m_pfad));
    for (const KontrollAnlage& z : zeilen)
        if (!z.m_typErlaubt)
            fehler_mit_status(kontrollDatei, 539, fmt::sprintf(text::kTypNichtErlaubt, z.m_pfad));

    datei->WriteAnlagenContainer();
    return datei;
} catch (const platform::FileException& e) {
    // Every file the intake opens (the billing file and its VDDS delivery, the attachments, the
    // container) is named in its error.
    throw QUZ_FROM_FILE_EXCEPTION(e);
}
