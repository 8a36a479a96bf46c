/*
 * Keeps the decision about a lab attachment in a small INI file that belongs to its image.
 * WriteAttachmentIni takes the path from AttachmentIniPath and the content from AttachmentIniText;
 * the two readers first check the file and then share lese_entscheidung, which fills the record.
 * Records hold UTF-8 and the INI holds Windows-1252, so values are converted in wert on the way
 * out and in lese on the way in. Section and key names must stay the same in writer and reader.
 */
#include "client/AnlageRecord.h"

#include "app/CClientApp.h"
#include "app/Edition.h"
#include "client/AbrInhaltListe.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/ini.h"
#include "platform/number.h"
#include "platform/prompt.h"
#include "platform/text.h"

#include <fmt/printf.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kWertPuffer = 64; // values are read as at most 63 characters

// One INI value: single-byte text, with the characters that would break the line blanked.
std::string wert(const std::string& utf8) {
    std::string s = platform::utf8_to_cp1252(utf8);
    for (char& c : s)
        if (c == '\r' || c == '\n' || c == '\0')
            c = ' ';
    return s;
}

std::string betrag_text(std::int32_t cents) {
    // 12345 cents give "123,45 EUR" and 5 cents "0,05 EUR"; the reader relies on the two decimals.
    return fmt::sprintf("%d,%02d EUR", cents / 100, cents % 100);
}

std::string lese(const std::string& path, const char* section, const char* key, const char* def) {
    return platform::cp1252_to_utf8(platform::ini_get_string(path, section, key, def, kWertPuffer));
}

std::string ohne(std::string s, std::string_view teil) {
    // Searches from the start after each removal until no match is left. An empty teil would match
    // forever, so callers must pass at least one character.
    for (std::size_t p; (p = s.find(teil)) != std::string::npos;)
        s.erase(p, teil.size());
    return s;
}

// A regular file that can be opened for reading (a folder of that name is no INI).
bool lesbar(const std::string& path) {
    try {
        platform::File f(path, platform::File::Mode::read);
        return true;
    } catch (const platform::FileException&) {
        return false;
    }
}

// Steps 3 to 5 of both readers: the receipt decision and, with partner billing, its data.
void lese_entscheidung(AnlageRecord& record, const std::string& path) {
    // The partner flag is read only when Beleg is 1; any other Beleg value clears both decisions,
    // whatever [DATA] says.
    if (platform::atoi_c(lese(path, "RZRECHNUNG", "Beleg", "0")) == 1) {
        record.m_beleg = 1;
        record.m_partner = platform::atoi_c(lese(path, "DATA", "Partnerabrechnung", "0")) == 1 ? 1 : 0;
    } else {
        record.m_beleg = 0;
        record.m_partner = 0;
    }
    if (record.m_partner) {
        record.m_laborVertragsNr = lese(path, "DATA", "tarnovel-Kundennummer", "-1");
        record.m_laborRechnungsNr = lese(path, "DATA", "Rechnungsnummer", "-1");
        // Dropping the comma turns euros into cents: "123,45 EUR" becomes "12345 EUR", then "12345
        // ", then 12345. A missing amount gives -1.
        record.m_betrag =
            platform::atoi_c(ohne(ohne(lese(path, "DATA", "Rechnungsbetrag", "-1"), ","), "EUR"));
        // The default "-1" fails the day check in ParseLaborDatum, so a missing date is stored as
        // -1.
        record.m_laborRechnungsDatum = ParseLaborDatum(lese(path, "DATA", "Rechnungsdatum", "-1"));
    } else {
        // m_betrag is left alone here, so without partner billing the record keeps the amount the
        // caller put in.
        record.m_laborVertragsNr.clear();
        record.m_laborRechnungsNr.clear();
        record.m_laborRechnungsDatum = 0;
    }
}

std::string produkt() {
    CClientApp* app = GetClientApp();
    return app ? app->GetProductName() : edition::kProduct;
}

} // namespace

std::string AttachmentIniPath(const std::string& bildPfad, const std::string& anlagenDir) {
    if (bildPfad.empty())
        return {};
    fs::path ini = fs::path(bildPfad).replace_extension("ini");
    if (anlagenDir.empty())
        return ini.string();
    const fs::path dir = fs::path(anlagenDir).lexically_normal();
    const fs::path parent = fs::path(bildPfad).lexically_normal().parent_path();
    // A trailing slash survives lexically_normal as an empty file name; removing it lets "/anl/"
    // and "/anl" compare equal to an image's parent folder.
    const fs::path dirOhne = dir.has_filename() ? dir : dir.parent_path();
    if (parent == dirOhne)
        return ini.string();
    // An image from elsewhere gets its INI in the attachment folder: "/scan/a.tif" with "/anl"
    // gives "/anl/a.ini". The comparison above is by path text, so links are not resolved.
    return (dirOhne / ini.filename()).string();
}

std::string AttachmentIniText(const abrinhalt::RechnungRow& row, const AnlageRecord& record,
                              std::int64_t created) {
    std::string t;
    auto zeile = [&t](const std::string& s) { t += s + "\r\n"; };
    zeile("[GENERAL]");
    zeile(std::string("Ersteller=") + kAnlageErsteller);
    zeile("Erstellungsdatum=" +
          platform::local_time_text("%d.%m.%Y %H:%M:%S", static_cast<std::time_t>(created)));
    zeile("");
    zeile("[RZRECHNUNG]");
    zeile(std::string("Beleg=") + (record.m_beleg ? "1" : "0"));
    // The practice's own invoice number; the key of the same name under [DATA] holds the lab's,
    // and only the section tells them apart.
    zeile("Rechnungsnummer=" + wert(row.m_rechnungsNr));
    zeile(fmt::sprintf("Rechnungsindex=%d", row.m_index));
    if (record.m_betrag > 0)
        zeile("Laborbetrag=" + betrag_text(record.m_betrag));
    zeile("");
    zeile("[DATA]");
    // Partner billing without a contract number is written as 0, so it reads back as no partner
    // billing.
    if (record.m_partner && !record.m_laborVertragsNr.empty()) {
        zeile("Partnerabrechnung=1");
        zeile("tarnovel-Kundennummer=" + wert(record.m_laborVertragsNr));
        zeile("Rechnungsnummer=" + wert(record.m_laborRechnungsNr));
        zeile("Rechnungsdatum=" +
              platform::local_time_text("%d.%m.%Y", static_cast<std::time_t>(record.m_laborRechnungsDatum)));
        zeile("Rechnungsbetrag=" + betrag_text(record.m_betrag));
    } else {
        zeile("Partnerabrechnung=0");
    }
    return t;
}

std::string WriteAttachmentIni(const abrinhalt::RechnungRow& row, const AnlageRecord& record,
                               const std::string& anlagenDir) {
    // Without an image there is nothing to describe; a path made from an empty one would be a
    // stray "ini" in the working directory.
    const std::string path = AttachmentIniPath(record.m_bildPfad, anlagenDir);
    if (path.empty())
        return {};
    try {
        platform::write_file_atomic(path, AttachmentIniText(row, record, std::time(nullptr)));
    } catch (const platform::FileException& e) {
        // An error without a system code is shown as EIO, as code 0 would read like success. The
        // user is told here, so the caller only sees the empty path.
        platform::prompt(fmt::sprintf("Fehler beim Schreiben von %s\nFehler: %s", path,
                                      platform::system_error_text(e.m_lOsError ? e.m_lOsError : EIO)),
                         produkt(), platform::PromptIcon::error);
        return {};
    }
    return path;
}

bool ReadAttachmentIniEigen(AnlageRecord& record, const std::string& path) {
    if (!lesbar(path))
        return false;
    // Any creator is accepted here, unlike in ReadAttachmentIniGeliefert. When the file cannot be
    // read, the record stays as it was.
    lese_entscheidung(record, path);
    return true;
}

bool ReadAttachmentIniGeliefert(AnlageRecord& record, const std::string& path) {
    if (!lesbar(path))
        return false;
    // Checked before the record is touched, so an INI from another program changes nothing in it.
    if (lese(path, "GENERAL", "Ersteller", "") != kAnlageErsteller)
        return false;
    lese_entscheidung(record, path);
    return true;
}

std::string AttachmentIniCreator(const std::string& path) {
    // An empty result can mean an unreadable file as well as an INI that names no creator.
    return lesbar(path) ? lese(path, "GENERAL", "Ersteller", "") : std::string();
}

std::int64_t ParseLaborDatum(const std::string& text) {
    auto teil = [&text](std::size_t von, std::size_t n) {
        // Reads by fixed position: "31.12.2024" has its parts at 0, 3 and 6, and the separators
        // are not checked. A part past the end counts as 0, so "05.03" fails on the year.
        return von < text.size() ? platform::atoi_c(std::string_view(text).substr(von, n)) : 0;
    };
    const int tag = teil(0, 2), monat = teil(3, 2), jahr = teil(6, 4);
    if (tag < 1 || tag > 31 || monat < 1 || monat > 12 || jahr < 1900)
        return -1;
    std::tm tm{};
    tm.tm_mday = tag;
    tm.tm_mon = monat - 1;
    tm.tm_year = jahr - 1900;
    // Lets mktime work out whether summer time applies; with 0 a summer date would come out an
    // hour off local midnight.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    // mktime rolls 31.02. over into March: such a text names no date.
    if (t == static_cast<std::time_t>(-1) || tm.tm_mday != tag || tm.tm_mon != monat - 1)
        return -1;
    return static_cast<std::int64_t>(t);
}

std::optional<std::string> WorkingCopyPath(const std::string& tmpDir, const std::string& bildPfad) {
    if (tmpDir.empty())
        return std::nullopt;
    fs::path dir(tmpDir);
    // A last component loses its extension: "/tmp/lab.d" becomes "/tmp/lab". With a trailing slash
    // there is no last component and the folder is used as given.
    if (dir.has_filename())
        dir = dir.parent_path() / dir.stem();
    // Appended rather than set by replace_extension, which would cut a second dot: "a.b.tif" has
    // the stem "a.b" and gives "a.b.tmp".
    return (dir / fs::path(bildPfad).stem()).string() + ".tmp";
}
