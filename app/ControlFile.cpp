/*
 * Classifies the INI file that started the client, turns a send request into a directory ready for
 * the intake and writes the outcome back into that INI file. PrepareVddsSend checks practice id,
 * data file and batch number before CreateSendTempDir touches the disk, so a request refused by
 * these checks leaves no folder behind. ReportVddsSendResult later reads the status of the send
 * from that directory and passes it on through WriteControlStatus. A directory level that cannot
 * be made ends the program; other failures of the preparation give a message and an empty result.
 */
#include "app/ControlFile.h"

#include "platform/dir.h"
#include "platform/file.h"
#include "platform/ini.h"
#include "platform/prompt.h"
#include "platform/text.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fmt/printf.h>

namespace fs = std::filesystem;

namespace {

namespace text {
constexpr const char* kKeineKundennummer =
    "Die Kundennummer konnte aus der VDDS-Datei nicht ermittelt werden!";
constexpr const char* kKeineRzDatei =
    "Der Name der RZ-Datei konnte aus der VDDS-Datei nicht ermittelt werden!";
// The arguments must follow the placeholders: first the path, then the cause of the FileException
// as an int.
constexpr const char* kLesefehler = "Fehler beim Lesen der RZ-Datei von %s\nFehler: %d";
constexpr const char* kKeineStapelnummer =
    "Die Stapelnummer konnte aus der RZ-Datei %s nicht ermittelt werden!";
constexpr const char* kVerzeichnis = "Das Verzeichnis: %s konnte nicht erzeugt werden.";
constexpr const char* kCaption = "tarnovel";
constexpr const char* kSchreibfehler = "Die Steuerdatei %s konnte nicht geschrieben werden!";
constexpr const char* kKopierfehler = "Die Datei %s konnte nicht nach %s kopiert werden:\n%s";
} // namespace text

constexpr std::size_t kPuffer = 1024;
constexpr std::int64_t kKontrollsatz = 256;
constexpr const char* kSteuerdatei = "tnvlabr.ini";

// The control file, read once for all its lookups; values as far as the buffer of 1024 holds them.
platform::IniDocument lies(const std::string& path) {
    return platform::IniDocument(path, kPuffer - 1);
}

void fehler(const std::string& meldung) {
    platform::prompt(meldung, text::kCaption, platform::PromptIcon::error);
}

// all_of is true for an empty range, hence the separate test for empty. The lambda takes unsigned
// char because isalnum is undefined for the negative values that umlauts can have as plain char.
bool nur_buchstaben_und_ziffern(const std::string& s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
}

bool vier_ziffern(const std::string& s) {
    return s.size() == 4 &&
           std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// Makes one private level of a send directory; the program cannot go on without it.
void lege_an(const fs::path& dir) {
    try {
        platform::make_private_dir(dir);
    } catch (const platform::FileException&) {
        platform::prompt(fmt::sprintf(text::kVerzeichnis, dir.string()), "Hinweis",
                         platform::PromptIcon::warning);
        // Does not return, so callers go on without checking a result.
        std::exit(1);
    }
}

} // namespace

ControlFileKind ProbeControlFile(const std::string& path) {
    try {
        platform::File f(path, platform::File::Mode::read); // a folder or a FIFO is no control file
    } catch (const platform::FileException&) {
        return CONTROLFILE_NICHT_LESBAR;
    }
    const platform::IniDocument ini = lies(path);
    // A missing key and an empty one both read as "", so "Datei=" alone makes no send request.
    // When both sections are filled, the send wins because it is asked first.
    if (!ini.get_string("SENDEN", "Datei", "").empty())
        return CONTROLFILE_VDDS_SENDEN;
    if (!ini.get_string("RECHNUNGSEMPFAENGER", "LASTNAME", "").empty())
        return CONTROLFILE_EMPFAENGER;
    return CONTROLFILE_ANFRAGE;
}

// The chained && stops at the first write that fails, so READY is not written when level or text
// could not be stored. ERRORTEXT is emptied to drop the text of an earlier answer.
void WriteControlStatus(const std::string& path, const std::string& level) {
    // READY only after the level: the practice software must not read a half answer.
    const bool ok = platform::ini_write_string(path, "STATUS", "ERRORLEVEL", level) &&
                    platform::ini_write_string(path, "STATUS", "ERRORTEXT", "") &&
                    platform::ini_write_string(path, "STATUS", "READY", "1");
    if (!ok)
        fehler(fmt::sprintf(text::kSchreibfehler, path));
}

std::string PrepareVddsSend(const std::string& controlFile) {
    const platform::IniDocument ini = lies(controlFile);
    std::string pxid = ini.get_string("SENDEN", "PXID", "");
    if (pxid.empty())
        pxid = ini.get_string("PRAXIS", "PXID", "");
    // The practice id names the send folder: it must not be able to lead anywhere else.
    if (!nur_buchstaben_und_ziffern(pxid)) {
        fehler(text::kKeineKundennummer);
        return {};
    }
    const std::string datei = ini.get_string("SENDEN", "Datei", "");
    if (datei.empty()) {
        fehler(text::kKeineRzDatei);
        return {};
    }

    std::string satz(kKontrollsatz, ' ');
    try {
        platform::File f(datei, platform::File::Mode::read);
        const std::int64_t groesse = f.size();
        // A shorter file would give a negative offset below; raising here leads to the same
        // message as a failed open.
        if (groesse < kKontrollsatz)
            throw platform::FileException(platform::FileException::endOfFile, 0, datei);
        // The record is the tail of the file: with 512 bytes the read starts at offset 256. The
        // string shrinks to the bytes read, so the next check catches a short read and the fixed
        // offsets below stay in range.
        satz.resize(f.read_at(groesse - kKontrollsatz, satz.data(), satz.size()));
        if (satz.size() < static_cast<std::size_t>(kKontrollsatz))
            throw platform::FileException(platform::FileException::endOfFile, 0, datei);
    } catch (const platform::FileException& e) {
        fehler(fmt::sprintf(text::kLesefehler, datei, static_cast<int>(e.m_cause)));
        return {};
    }
    // Zero-based offsets in the record: bytes 30 to 33 hold the invoice count, 50 to 53 the batch
    // number, 66 to 73 the date.
    const std::string rechnungen = satz.substr(30, 4);
    const std::string stapel = satz.substr(50, 4);
    const std::string datum = satz.substr(66, 8);
    // The batch number becomes part of a folder name; "0/.." has four characters too, but fails as
    // not all are digits.
    if (!vier_ziffern(stapel)) {
        fehler(fmt::sprintf(text::kKeineStapelnummer, datei));
        return {};
    }

    const std::string dir = CreateSendTempDir(pxid + "_" + stapel);
    const std::string steuer = dir + kSteuerdatei;
    std::error_code ec;
    // A file left by an earlier preparation of the batch would otherwise keep its [Rueckgabe]
    // status and surplus attachments. Through ec a missing file raises nothing.
    fs::remove(steuer, ec);
    bool ok = platform::ini_write_string(steuer, "Einstellungen", "KUNDENNUMMER", pxid) &&
              platform::ini_write_string(steuer, "Einstellungen", "STAPELNUMMER", stapel) &&
              platform::ini_write_string(steuer, "Einstellungen", "DATUM", datum) &&
              platform::ini_write_string(steuer, "Einstellungen", "RECHNUNGEN", rechnungen);
    int n = 0;
    while (ok) {
        // Numbers start at 1, and the first missing or empty entry ends the list. ANLAGE1 is read
        // unpadded but written as ANLAGE00001.
        const std::string anlage = ini.get_string("SENDEN", fmt::sprintf("ANLAGE%d", n + 1), "");
        if (anlage.empty())
            break;
        ++n;
        ok =
            platform::ini_write_string(steuer, "Anlagen", fmt::sprintf("ANLAGE%05d", n), anlage + " [xxx],1");
    }
    // The count is known only after the loop; it is written as 0 when there are no attachments.
    ok = ok && platform::ini_write_string(steuer, "Einstellungen", "ANLAGEN", fmt::sprintf("%d", n));
    if (!ok) {
        fehler(fmt::sprintf(text::kSchreibfehler, steuer));
        return {};
    }
    const fs::path kopie = fs::path(dir) / fs::path(datei).filename();
    if (!platform::copy_file(datei, kopie, false, ec)) {
        fehler(fmt::sprintf(text::kKopierfehler, datei, kopie.string(),
                            platform::system_error_text(ec.value())));
        return {};
    }
    return dir;
}

std::string CreateSendTempDir(const std::string& name) {
    fs::path basis;
    try {
        basis = platform::private_temp_dir() / kVddsSendOrdner;
    } catch (const platform::FileException&) {
        platform::prompt(fmt::sprintf(text::kVerzeichnis, kVddsSendOrdner), "Hinweis",
                         platform::PromptIcon::warning);
        std::exit(1);
    }
    lege_an(basis);
    // Checked before the second level is made, because a name with separators could place it
    // outside basis.
    if (!platform::is_safe_path_component(name)) {
        platform::prompt(fmt::sprintf(text::kVerzeichnis, (basis / name).string()), "Hinweis",
                         platform::PromptIcon::warning);
        std::exit(1);
    }
    lege_an(basis / name);
    return (basis / name).string() + "/";
}

bool ReportVddsSendResult(const std::string& controlFile, const std::string& sendDir) {
    // Without file or key the default "-1" stands, so a send that left no status counts as failed.
    // After trimming, just the exact text "0" means sent: " 0 " does, "00" does not.
    const std::string status(platform::trim_space(
        platform::ini_get_string(fs::path(sendDir) / kSteuerdatei, "Rueckgabe", "Status", "-1", kPuffer)));
    const bool gesendet = status == "0";
    WriteControlStatus(controlFile, gesendet ? "0" : "-1");
    return gesendet;
}
