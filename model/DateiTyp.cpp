/*
 * Determines what kind of billing file is at hand, first by extension, then by fixed positions in
 * its records. Records of 256 bytes are judged by the first record alone, those of 128 bytes by
 * the first and last together. For a directory, the oldest file of the first matching pattern is
 * taken, tested for encipherment and otherwise classified by its bytes, and the file kind is then
 * mapped to a spool kind. File errors during classification become a return code.
 */
#include "model/DateiTyp.h"

#include "model/CAbrechnungSpool.h"
#include "model/CCHAXmlDatei.h"
#include "model/CVDDSCrypt.h"
#include "platform/file.h"
#include "platform/number.h"

#include <filesystem>
#include <string_view>

namespace {

constexpr std::size_t kDdsSatz = 256;
constexpr std::size_t kSatz128 = 128;

// Part of a text; what lies beyond its end is empty.
std::string_view mid(std::string_view s, std::size_t pos, std::size_t n) {
    // substr would throw for a start beyond the end, and short records do occur here.
    return pos >= s.size() ? std::string_view() : s.substr(pos, n);
}

// Bytes read as a C text: up to the first zero byte.
std::string_view als_text(const char* buf, std::size_t n) {
    std::string_view v(buf, n);
    // Without a zero byte find returns npos, and substr then keeps the whole view.
    return v.substr(0, v.find('\0'));
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// From the last dot of the file name on, as Windows splits names: ".CHZ" is all extension.
std::string kleine_endung(const std::string& path) {
    const std::string name = std::filesystem::path(path).filename().string();
    // The extension function of std::filesystem would see none in ".CHZ", hence the search by
    // hand.
    const std::size_t punkt = name.rfind('.');
    std::string ext = punkt == std::string::npos ? std::string() : name.substr(punkt);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

int dds_typ(std::string_view kopf) {
    // Bytes 8-9 hold the interface and bytes 22-25 the record type: "03" with "0010" gives 3 and
    // 10, hence DATEITYP_DDS03; "2828" marks the attachment kind.
    int schnittstelle = platform::atoi_c(mid(kopf, 8, 2));
    int satzart = platform::atoi_c(mid(kopf, 22, 4));
    if (satzart == 0)
        return DATEITYP_UNBEKANNT;
    bool normal = satzart == 10 || satzart == 100;
    if (schnittstelle == 2)
        return satzart == 2828 ? DATEITYP_DDS02_ANLAGE : normal ? DATEITYP_DDS02 : DATEITYP_UNBEKANNT;
    if (schnittstelle == 3)
        return satzart == 2828 ? DATEITYP_DDS03_ANLAGE : normal ? DATEITYP_DDS03 : DATEITYP_UNBEKANNT;
    return DATEITYP_UNBEKANNT;
}

int satz128_typ(const platform::File& file, std::string_view kopf) {
    const std::int64_t laenge = file.size();
    // A line end directly behind the first 128 bytes means that records take up 130 bytes.
    const bool zeilenenden = mid(kopf, 128, 2) == "\r\n";
    bool endetMitZeilenende = false;
    if (zeilenenden) {
        char ende[2] = {};
        endetMitZeilenende = file.read_at(laenge - 2, ende, 2) == 2 && ende[0] == '\r' && ende[1] == '\n';
    }
    char buf[kSatz128];
    // Start of the last record. Three records without line ends make 384 bytes and give 256; with
    // line ends they make 390 and give 390 - 128 - 2 = 260. If the final line end is missing, 388
    // - 128 gives 260 as well.
    std::int64_t pos =
        laenge - static_cast<std::int64_t>(kSatz128) - (zeilenenden && endetMitZeilenende ? 2 : 0);
    std::string_view letzter = als_text(buf, file.read_at(pos, buf, sizeof buf));
    std::string_view erster = mid(kopf, 0, kSatz128);

    // The first record must carry "000" and the last "990", and both must begin with the same six
    // bytes, so a truncated file is not recognised.
    if (mid(erster, 12, 3) != "000" || mid(letzter, 12, 3) != "990" ||
        mid(erster, 0, 6) != mid(letzter, 0, 6))
        return DATEITYP_UNBEKANNT;
    std::string_view waehrung = mid(letzter, 29, 4);
    while (!waehrung.empty() && is_space(waehrung.back()))
        waehrung.remove_suffix(1);
    // Decided before the line ends are considered, so this kind is the same with and without them.
    if (!waehrung.empty())
        return DATEITYP_QVL;
    return zeilenenden ? DATEITYP_PAD_CRLF : DATEITYP_PAD;
}

} // namespace

int GetDateiTyp(const std::string& path) {
    try {
        platform::File file(path, platform::File::Mode::read);
        // Something that opens but is no regular file, such as a device, is reported as
        // unreadable.
        if (!file.status().regular)
            return DATEITYP_NICHT_LESBAR;

        const std::string ext = kleine_endung(path);
        if (ext == ".chz")
            return DATEITYP_CHZ;
        if (ext == ".xml") {
            std::string kopf(CCHAXmlDatei::kKopfLaenge, '\0');
            // Cut to the bytes really read, so that a short file is not judged with padding zeros.
            kopf.resize(file.read_at(0, kopf.data(), kopf.size()));
            if (CCHAXmlDatei::IsCHAXmlKopf(kopf))
                return DATEITYP_CHA;
        }
        if (ext == ".ini")
            return DATEITYP_INI;

        char buf[kDdsSatz];
        std::string_view kopf = als_text(buf, file.read_at(0, buf, sizeof buf));
        // A zero byte within the first 256 bytes shortens the view too, so such a file ends here
        // as not recognised.
        if (kopf.size() < kDdsSatz)
            return DATEITYP_UNBEKANNT;
        // A line end at 254 alone closes one 256-byte record. If there is one at 126 as well, the
        // records are 128 bytes long including it, and the other branch takes over.
        if (mid(kopf, 254, 2) == "\r\n" && mid(kopf, 126, 2) != "\r\n")
            return dds_typ(kopf);
        return satz128_typ(file, kopf);
    } catch (const platform::FileException&) {
        return DATEITYP_NICHT_LESBAR;
    }
}

int SpoolTypAusDateiTyp(int dateiTyp) {
    // Codes not listed, DATEITYP_DDS02_ANLAGE among them, end in the default.
    switch (dateiTyp) {
    case DATEITYP_DDS02:
    case DATEITYP_DDS03:
    case DATEITYP_DDS03_ANLAGE:
    case DATEITYP_INI:
        return SPOOLTYP_DDS;
    case DATEITYP_PAD:
    case DATEITYP_PAD_CRLF:
        return SPOOLTYP_PAD;
    case DATEITYP_QVL:
        return SPOOLTYP_QVL;
    case DATEITYP_CHZ:
        return SPOOLTYP_CHZ;
    case DATEITYP_CHA:
        return SPOOLTYP_CHA;
    case DATEITYP_UNBEKANNT:
        return SPOOLTYP_UNBEKANNT;
    case DATEITYP_NICHT_LESBAR:
        return SPOOLTYP_NICHT_LESBAR;
    default:
        return SPOOLTYP_ANDERE;
    }
}

int GetSpoolTyp(const std::string& directory) {
    std::string dir = directory.empty() ? GetProfilSpoolDir() : directory;
    if (dir.empty())
        return SPOOLTYP_LEER;
    if (dir.back() != '/')
        dir += '/';

    // The order of the patterns decides before the age of the files.
    const std::string muster[] = {GetDateiFilter(), "M?????.001", "PV??????.DAT", "*.CHZ", "*.XML", "*.*"};
    std::string found;
    for (const std::string& m : muster)
        if (FindOldest(found, dir + m) > 0)
            break;
    if (found.empty())
        return SPOOLTYP_LEER;

    try {
        // Tested before the byte checks, because an enciphered file does not show its record
        // structure to them.
        if (CVDDSCrypt(found).DetectEncrypted() != 0)
            return SPOOLTYP_DDS;
    } catch (const platform::FileException&) {
        // Unreadable: GetDateiTyp says so.
    }
    return SpoolTypAusDateiTyp(GetDateiTyp(found));
}
