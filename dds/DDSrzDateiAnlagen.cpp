// The attachment list of a DDS-RZ billing file, its work directory and the attachment container.
#include "dds/DDSrzDatei.h"

#include "model/CQuzException.h"
#include "platform/codepage.h"
#include "platform/dir.h"
#include "platform/number.h"
#include "platform/prompt.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fmt/printf.h>
#include <limits>
#include <set>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A container is built of 256-byte blocks: header, directory entries and billing records take one
// block each, and file data start on a block boundary.
constexpr std::int64_t kBlock = 256;
// The header stores the entry count plus one in four digits, so 9998 entries give 9999, the
// largest value that fits.
constexpr std::int32_t kMaxVerzeichnis = 9998;
// Largest value the eight-digit block and size fields of a directory entry can hold.
constexpr std::int64_t kMaxAchtStellen = 99999999;
// Must stay at least kBlock, because the writer reuses the copy buffer to read single billing
// records.
constexpr std::size_t kKopierBlock = 64 * 1024;

// Text from a container is stored in code page 1252; it has to become UTF-8 before it goes into a
// message.
std::string u8(std::string_view text) {
    return platform::cp1252_to_utf8(text);
}

// Blanks, signs and empty fields are refused here, so the number parsers called afterwards only
// see digits.
bool nur_ziffern(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Gives the fixed-width form of a number; the customer number 123456 in 8 places is written as
// 00123456.
std::string zahl_feld(std::int64_t wert, int n) {
    std::string feld = std::to_string(wert);
    FormatNumFeld(feld, n);
    return feld;
}

// Takes its own copy, because PadFeld changes the string in place.
std::string text_feld(std::string text, int n) {
    PadFeld(text, n);
    return text;
}

// Rounds up to whole blocks: 300 bytes take 2, 256 take 1 and an empty file takes none.
std::int64_t bloecke(std::int64_t groesse) {
    return (groesse + kBlock - 1) / kBlock;
}

} // namespace

// Frees the old list, so every CAnlage pointer or reference taken from it is dead afterwards. It
// sets the capacity but not m_anlagenAnzahl, which the callers have to set themselves.
void DDSrzDatei::NeueAnlagenListe(std::int32_t n) {
    // Invoices point into the list that is about to go.
    for (auto& rechnung : m_pRechnungen)
        static_cast<DDSrzRechnung&>(*rechnung).ResetAnlagen();
    // A negative count would turn into a huge array size in the cast below.
    n = std::max(n, 0);
    m_pAnlage = std::make_unique<CAnlage[]>(static_cast<std::size_t>(n));
    m_anlagenKapazitaet = n;
}

// Sizes the list by the number of invoices and leaves it without used entries. With two invoices
// the capacity is 50, as kMaxAnlagen is 25.
void DDSrzDatei::ResetAnlagen() {
    NeueAnlagenListe(std::max(m_rechnungen, 0) * DDSrzRechnung::kMaxAnlagen);
    m_anlagenAnzahl = 0;
    m_anlagenIni = 0;
}

// Counts all entries as used at once although they are still blank. WriteAnlagenContainer refuses
// the list until each of them has a path.
void DDSrzDatei::SetAnlagenAnzahl(int n) {
    NeueAnlagenListe(n);
    m_anlagenAnzahl = m_anlagenKapazitaet;
}

// Records a side INI only if it is a regular file whose size fits the 32-bit size field. Otherwise
// the INI fields are emptied, so an empty m_iniPfad means that the attachment has none.
bool DDSrzDatei::SetAnlageIni(CAnlage* e, const std::string& path) {
    platform::FileStatus st;
    if (platform::stat_path(path, st) && st.regular && st.size <= std::numeric_limits<std::uint32_t>::max()) {
        e->m_iniPfad = path;
        e->m_iniGroesse = static_cast<std::uint32_t>(st.size);
        e->m_offset = 0;
        ++m_anlagenIni;
        return true;
    }
    e->m_iniPfad.clear();
    e->m_iniGroesse = 0;
    e->m_offset = 0;
    return false;
}

// Splits the pattern at its last separator into a folder and a name pattern. A folder that cannot
// be listed counts as 0, the same as an empty one.
int DDSrzDatei::CountFiles(const std::string& pattern) {
    fs::path p(pattern);
    std::error_code ec;
    auto files = platform::list_files(p.parent_path(), p.filename().string(), ec);
    return ec ? 0 : static_cast<int>(files.size());
}

// The first call creates the folder and remembers its path; later calls return that path without
// looking whether the folder still exists. If it cannot be created, the program ends with exit
// code 1, so callers need no error path.
std::string DDSrzDatei::GetAnlagenDir() {
    if (!m_anlagenDir.empty())
        return m_anlagenDir;
    // The folder is keyed by the file name and the control record, so that receipts added for one
    // batch are never offered for another batch that comes under the same file name.
    std::string name = GetDateiName(false);
    // Control characters from the file name must not get into a folder name.
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '_';
    // With the underscore and the 16 hex digits the name stays at 177 bytes or less, below the
    // usual limit of 255 for one path component.
    if (name.size() > 160)
        name.resize(160);
    std::string schluessel =
        fmt::sprintf("%s_%016llx", name, static_cast<unsigned long long>(m_kontrollKennung));
    fs::path basis;
    try {
        basis = platform::private_temp_dir() / "tarnovel_Anlagen";
        platform::make_private_dir(basis);
    } catch (const platform::FileException&) {
        platform::prompt("Das Verzeichnis: tarnovel_Anlagen\\ konnte nicht erzeugt werden.", "Hinweis",
                         platform::PromptIcon::warning);
        std::exit(1);
    }
    // The base folder exists by now, so this step adds just the folder of the batch, and its
    // failure gets a message of its own.
    try {
        platform::make_private_dir(basis / schluessel);
    } catch (const platform::FileException&) {
        platform::prompt("Das Verzeichnis: tarnovel_Anlagen\\" + GetDateiName(false) +
                             "\\ konnte nicht erzeugt werden.",
                         "Hinweis", platform::PromptIcon::warning);
        std::exit(1);
    }
    // The closing slash is part of the contract: callers append bare file names, and parent_path()
    // on this string gives the folder itself, not the one above.
    m_anlagenDir = (basis / schluessel).string() + "/";
    return m_anlagenDir;
}

// Other kinds of files in the folder do not count. The question itself creates the folder if it is
// not there yet.
bool DDSrzDatei::HasAnlagenDateien() {
    std::string d = GetAnlagenDir();
    return CountFiles(d + "*.tif") > 0 || CountFiles(d + "*.ini") > 0;
}

// Deletes the files of the work directory but keeps subfolders. The result is 0 on success, -1 if
// the folder cannot be opened, another negative value if reading or deleting failed, or the
// positive errno of rmdir. A negative result comes before the folder itself is touched.
int DDSrzDatei::ClearAnlagenDir(bool removeDir) {
    std::string d = GetAnlagenDir();
    fs::path dir = fs::path(d).parent_path();
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec)
        return -1;
    bool geloeschtFehler = false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code sec;
        // symlink_status looks at the link and not at its target, so a link to a folder is deleted
        // like a file instead of being skipped as a folder.
        fs::file_status st = it->symlink_status(sec);
        if (!sec && fs::is_directory(st))
            continue;
        // unlink removes a link itself, never what it points to.
        if (::unlink(it->path().c_str()) != 0) {
            geloeschtFehler = true;
            it.increment(ec);
            if (!ec && it != fs::directory_iterator())
                return -2;
            break;
        }
    }
    if (ec)
        return -2;
    if (geloeschtFehler)
        return -3;
    // rmdir takes only an empty folder, so a subfolder that was kept makes this fail.
    if (removeDir && ::rmdir(dir.c_str()) != 0)
        return errno;
    return 0;
}

// Fills a fresh list from the images in the work directory. The number of invoices must be known
// before, since ResetAnlagen derives the capacity from it. An existing list is refused even when
// it has no used entries.
void DDSrzDatei::AddFromTempDDS() {
    if (m_pAnlage)
        THROW_QUZ(-703, "AddFromTempDDS: m_pAnlage wurde bereits allokiert!");
    ResetAnlagen();
    std::string d = GetAnlagenDir();
    std::error_code ec;
    for (const platform::DirEntry& e : platform::list_files(d, "*.tif", ec))
        AddAnlageDatei(d + e.name);
}

// Works in phases: check the list, give each file its block, write to a temporary name, move it
// into place, then store the offsets. The order in the container is header, image entries, INI
// entries, billing records, file data. The object's own fields change only after the move, so a
// failure leaves them as they were.
void DDSrzDatei::WriteAnlagenContainer() {
    const std::int32_t a = m_pAnlage ? m_anlagenAnzahl : 0;
    // The count may be ahead of what was filled in; the first blank entry gives the number
    // reported as present.
    for (std::int32_t e = 0; e < a; ++e)
        if (e >= m_anlagenKapazitaet || m_pAnlage[static_cast<std::size_t>(e)].m_pfad.empty())
            THROW_QUZ(34, fmt::sprintf("Anlageliste unvollstängig! (nur %d statt %d Anlagen)", e, a));
    // Count the side INIs that are written, so that header and directory always agree.
    std::int32_t s = 0;
    for (std::int32_t e = 0; e < a; ++e)
        if (!m_pAnlage[static_cast<std::size_t>(e)].m_iniPfad.empty())
            ++s;
    // Includes the control record, which is why the header below gets r - 1.
    const std::int32_t r = m_saetze;
    if (a + s > kMaxVerzeichnis)
        THROW_QUZ(34, fmt::sprintf("Zu viele Anlagen für einen Anlagencontainer: %d (höchstens %d)!", a + s,
                                   kMaxVerzeichnis));

    // Place every file before anything is written, so that a number the format cannot hold
    // leaves no file behind.
    struct Platz {
        std::string pfad;   // the name the directory stores
        std::string quelle; // where the file lies
        std::int64_t block;
        std::uint32_t groesse;
    };
    std::vector<Platz> plaetze;
    // First data block: one attachment with a side INI and four billing records give 1 + 1 + 1 + 4
    // = 7, which is byte 1792.
    std::int64_t b = 1 + a + s + r;
    auto platziere = [&](const std::string& pfad, const std::string& quelle, std::uint32_t groesse) {
        // The offsets are kept in 32-bit fields, so the highest usable block is 8388607, long
        // before the eight digits run out.
        if (b > kMaxAchtStellen || b * kBlock > std::numeric_limits<std::int32_t>::max() ||
            groesse > kMaxAchtStellen)
            THROW_QUZ(34, fmt::sprintf("Die Anlage %s passt nicht mehr in den Anlagencontainer!", pfad));
        plaetze.push_back({pfad, quelle, b, groesse});
        b += bloecke(groesse);
    };
    // Images go first and INIs second; the loops that store the offsets at the end rely on exactly
    // this order.
    for (std::int32_t e = 0; e < a; ++e) {
        const CAnlage& anlage = m_pAnlage[static_cast<std::size_t>(e)];
        platziere(anlage.m_pfad, GetAnlageDatei(anlage), anlage.m_groesse);
    }
    for (std::int32_t e = 0; e < a; ++e) {
        const CAnlage& anlage = m_pAnlage[static_cast<std::size_t>(e)];
        if (!anlage.m_iniPfad.empty())
            platziere(anlage.m_iniPfad, GetAnlageIniDatei(anlage), anlage.m_iniGroesse);
    }

    // Only the last three digits of the batch number go into the name: batch 1234 of customer
    // 123456 gives ~M123456.234.DDSRZ10.
    const std::string ziel =
        fmt::sprintf("%s~M%06d.%03d.DDSRZ10", GetAnlagenDir(), m_kndnr, m_stapelNr % 1000);
    // The final name appears only once the container is complete. A leftover temporary file has to
    // go first, because the exclusive create would fail on it.
    const std::string temp = ziel + ".tmp";
    ::unlink(temp.c_str());
    platform::File out(temp, platform::File::Mode::create_exclusive);
    try {
        // These 30 bytes open the header and every directory entry, so the type letter stands at
        // position 30 and the fields begin at 31, where the reader expects them.
        std::string kopf = zahl_feld(m_kndnr, 8) + text_feld(m_schnittstelle, 2) + std::string(10, ' ') +
                           "00" + "2828" + "0000";
        // The first count includes the header itself and the second leaves out the control record;
        // LeseContainerKopf reverses both. The fields add up to 256 bytes.
        std::string satz0 = kopf + "D" + zahl_feld(a + s + 1, 4) + zahl_feld(r - 1, 8) + zahl_feld(a + s, 4) +
                            "#" + std::string(206, ' ') + "\r\n";
        out.write(satz0.data(), satz0.size());
        for (const Platz& p : plaetze) {
            // Block number at position 31, size at 40 and name at 49, again 256 bytes in all.
            std::string satz = kopf + "F" + zahl_feld(p.block, 8) + "S" + zahl_feld(p.groesse, 8) + "N" +
                               text_feld(p.pfad, 205) + "\r\n";
            out.write(satz.data(), satz.size());
        }
        std::vector<char> puffer(kKopierBlock);
        for (std::int32_t i = 0; i < r; ++i) {
            std::size_t n = m_pFile->read_at(static_cast<std::int64_t>(i) * kBlock, puffer.data(), kBlock);
            if (n < static_cast<std::size_t>(kBlock))
                THROW_QUZ(34, fmt::sprintf("Datensatz-Lesefehler (Offset %u): nur %ud gelesen! ",
                                           static_cast<unsigned>(i), static_cast<unsigned>(n)));
            out.write(puffer.data(), n);
        }
        std::int64_t ende = 0;
        for (const Platz& p : plaetze) {
            platform::File in(p.quelle, platform::File::Mode::read);
            // Seeking beyond the current end leaves the unused rest of the previous block as zero
            // bytes.
            out.seek(p.block * kBlock);
            // The size from the list counts, as the directory is already written: a file that has
            // shrunk since raises endOfFile, one that has grown is cut.
            std::uint32_t rest = p.groesse;
            std::int64_t pos = 0;
            while (rest > 0) {
                std::size_t n = in.read_at(pos, puffer.data(), std::min<std::size_t>(rest, puffer.size()));
                if (n == 0)
                    throw platform::FileException(platform::FileException::endOfFile, 0, p.quelle);
                out.write(puffer.data(), n);
                rest -= static_cast<std::uint32_t>(n);
                pos += static_cast<std::int64_t>(n);
            }
            // The end of the data, not of the last file: an empty last file must not drop the mark.
            if (p.groesse > 0)
                ende = std::max(ende, p.block * kBlock + p.groesse);
        }
        // Only data ending inside a block get the mark, at the next block boundary: data ending at
        // byte 2092 put it at 2304. Without any data ende is 0 and there is no mark.
        if (ende % kBlock != 0) {
            out.seek(bloecke(ende) * kBlock);
            out.write("\x1A", 1);
        }
        out.sync();
        out.close();
        std::error_code ec;
        if (!platform::move_file(temp, ziel, true, ec))
            throw platform::FileException(platform::cause_from_errno(ec.value()), ec.value(), ziel);
    } catch (...) {
        // The file is closed and removed on every kind of failure, then the same exception goes on
        // to the caller.
        out.close();
        ::unlink(temp.c_str());
        throw;
    }
    // k runs on through both loops, as plaetze holds all images and then the INIs.
    std::int32_t k = 0;
    for (std::int32_t e = 0; e < a; ++e)
        m_pAnlage[static_cast<std::size_t>(e)].m_offset =
            static_cast<std::int32_t>(plaetze[static_cast<std::size_t>(k++)].block * kBlock);
    for (std::int32_t e = 0; e < a; ++e)
        if (!m_pAnlage[static_cast<std::size_t>(e)].m_iniPfad.empty())
            m_pAnlage[static_cast<std::size_t>(e)].m_iniOffset =
                static_cast<std::int32_t>(plaetze[static_cast<std::size_t>(k++)].block * kBlock);
    m_containerPfad = ziel;
}

// Throws in every case, so the code after a call may rely on the condition it checked.
void DDSrzDatei::ContainerFehler(const std::string& grund) const {
    THROW_QUZ(-703, fmt::sprintf("Der Anlagencontainer %s ist fehlerhaft: %s", m_pFile ? m_pFile->path() : "",
                                 grund));
}

// Returns the block with all its bytes, including zero bytes and line ends.
std::string DDSrzDatei::ReadSatzRoh(std::int32_t i) {
    std::string satz(static_cast<std::size_t>(kBlock), '\0');
    if (m_pFile->read_at(static_cast<std::int64_t>(i) * kBlock, satz.data(), satz.size()) != satz.size())
        ContainerFehler(fmt::sprintf("Satz %d ist unvollständig", i));
    return satz;
}

// Reads the three counts and makes sure the file can hold what they announce. "0003" and
// "00000003" mean 2 entries and 4 records, so at least 7 blocks or 1792 bytes.
DDSrzDatei::ContainerKopf DDSrzDatei::LeseContainerKopf(std::string_view satz0) {
    std::string_view u = satz0.substr(31, 4), d = satz0.substr(35, 8), ref = satz0.substr(43, 4);
    if (!nur_ziffern(u) || !nur_ziffern(d) || !nur_ziffern(ref) || platform::atoi_c(u) < 1)
        ContainerFehler(
            fmt::sprintf("Kopfsatz mit ungültigen Anzahlen (\"%s\", \"%s\", \"%s\")", u8(u), u8(d), u8(ref)));
    ContainerKopf kopf;
    kopf.verzeichnis = platform::atoi_c(u) - 1;
    kopf.saetze = platform::atoi_c(d) + 1;
    kopf.referenzen = platform::atoi_c(ref);
    // Computed in 64 bits, because eight digits of records times 256 exceed 32 bits.
    if ((static_cast<std::int64_t>(kopf.verzeichnis) + 1 + kopf.saetze) * kBlock > m_pFile->size())
        ContainerFehler("er ist kürzer als sein Verzeichnis und seine Abrechnungssätze");
    return kopf;
}

// m_pFile must still be the container here. With 2 entries and 4 records the records are blocks 3
// to 6, so the control record is block 6. The result is the path of the unpacked copy.
std::string DDSrzDatei::EntpackeAbrechnung(const ContainerKopf& kopf) {
    const std::int32_t letzter = kopf.verzeichnis + kopf.saetze; // u + d: the control record
    const char* text = ReadSatzText(letzter);
    if (!text)
        ContainerFehler("der Kontrollsatz der Abrechnung fehlt");
    std::int32_t deklariert = 0;
    const std::string satz(text, kSatzLaenge);
    ParseKontrollsatz(satz, deklariert);
    // What the opened billing records would be refused for is refused before they are unpacked.
    PruefeKontrollsatz(deklariert, kopf.saetze - 1, satz);
    // The added ending keeps the copy apart from a container that WriteAnlagenContainer writes
    // into the same folder.
    const std::string name = GetDateiName(false) + ".X.DDSRZ10";
    EntpackeEintrag((static_cast<std::int64_t>(kopf.verzeichnis) + 1) * kBlock,
                    static_cast<std::int64_t>(kopf.saetze) * kBlock, name);
    return GetAnlagenDir() + name;
}

void DDSrzDatei::EntpackeEintrag(std::int64_t offset, std::int64_t groesse, const std::string& name) {
    const std::string ziel = GetAnlagenDir() + name;
    m_entpackt.push_back(ziel); // before the copy: a copy that fails half-way goes as well
    KopiereAusContainer(*m_pFile, offset, groesse, ziel);
}

// Emptying the list makes a second call do nothing. Files that cannot be deleted are passed over.
void DDSrzDatei::EntferneEntpackt() noexcept {
    if (m_entpackt.empty())
        return;
    for (const std::string& datei : m_entpackt)
        ::unlink(datei.c_str());
    m_entpackt.clear();
    if (!m_anlagenDir.empty())
        ::rmdir(fs::path(m_anlagenDir).parent_path().c_str()); // only when nothing else is in it
}

// Without m_dateiName the attachment was added from disk and m_pfad is its real place; with one,
// m_pfad is only the stored name.
std::string DDSrzDatei::GetAnlageDatei(const CAnlage& e) {
    return e.m_dateiName.empty() ? e.m_pfad : GetAnlagenDir() + e.m_dateiName;
}

std::string DDSrzDatei::GetAnlageIniDatei(const CAnlage& e) {
    // A side INI a container brought is a bare name; one recorded later is a path.
    if (e.m_iniPfad.empty() || e.m_dateiName.empty() || e.m_iniPfad.find('/') != std::string::npos)
        return e.m_iniPfad;
    return GetAnlagenDir() + e.m_iniPfad;
}

// Replaces the container by its unpacked billing records as the open file, so directory entries
// have to be read and copied before this call.
void DDSrzDatei::UebernehmeEntpackt(const std::string& container, const std::string& entpackt) {
    try {
        SetzeDatei(std::make_unique<platform::File>(entpackt, platform::File::Mode::read));
    } catch (const platform::FileException& e) {
        throw QUZ_FROM_FILE_EXCEPTION(e);
    }
    m_containerPfad = container;
}

// i is the block number, so entries run from 1 to kopf.verzeichnis. Block "00000007" gives offset
// 1792.
DDSrzDatei::ContainerEintrag DDSrzDatei::LeseContainerEintrag(std::int32_t i, const ContainerKopf& kopf) {
    std::string satz(ReadSatzRoh(i));
    std::string_view block = std::string_view(satz).substr(31, 8),
                     groesse = std::string_view(satz).substr(40, 8);
    if (!nur_ziffern(block) || !nur_ziffern(groesse))
        ContainerFehler(fmt::sprintf("Verzeichniseintrag %d ohne gültige Lage oder Größe", i));
    ContainerEintrag e;
    e.offset = platform::atoll_c(block) * kBlock;
    e.groesse = static_cast<std::uint32_t>(platform::atoll_c(groesse));
    // Both the start and the end are checked; the sum is done in 64 bits and cannot wrap.
    if (e.offset > std::numeric_limits<std::int32_t>::max() || e.offset + e.groesse > m_pFile->size())
        ContainerFehler(fmt::sprintf("Verzeichniseintrag %d liegt außerhalb des Containers", i));
    // The data of the files follow the billing records; an entry that points before them would
    // hand out the container's own header, directory or billing records as an attachment.
    if (e.offset < (1 + static_cast<std::int64_t>(kopf.verzeichnis) + kopf.saetze) * kBlock)
        ContainerFehler(fmt::sprintf(
            "Verzeichniseintrag %d liegt im Kopf, im Verzeichnis oder in den Abrechnungssätzen", i));
    // The field runs to the end of the record, so padding and line end are cut off here.
    std::string name = satz.substr(49, 207);
    name.erase(name.find_last_not_of(" \t\r\n\v\f") == std::string::npos
                   ? 0
                   : name.find_last_not_of(" \t\r\n\v\f") + 1);
    e.gespeichert = name;
    // Stored names may carry Windows or Unix folders. Only the last part becomes a file name on
    // disk, while gespeichert keeps the whole.
    std::size_t trenner = name.find_last_of("/\\");
    e.name = trenner == std::string::npos ? name : name.substr(trenner + 1);
    if (!platform::is_safe_path_component(e.name))
        ContainerFehler(fmt::sprintf("ungültiger Dateiname \"%s\" in Verzeichniseintrag %d", u8(name), i));
    return e;
}

// Copies exactly groesse bytes; a size of 0 gives an empty file. After a failure the partial copy
// stays, and EntferneEntpackt deletes it because EntpackeEintrag has noted the path.
void DDSrzDatei::KopiereAusContainer(const platform::File& container, std::int64_t offset,
                                     std::int64_t groesse, const std::string& target) {
    // A file of an earlier run may stand there; a link planted there is removed, never followed.
    ::unlink(target.c_str());
    platform::File out(target, platform::File::Mode::create_exclusive);
    std::vector<char> puffer(kKopierBlock);
    std::int64_t rest = groesse;
    while (rest > 0) {
        std::size_t n = container.read_at(
            offset, puffer.data(), static_cast<std::size_t>(std::min<std::int64_t>(rest, kKopierBlock)));
        // Without this check a container that ends early would keep the loop running forever.
        if (n == 0)
            throw platform::FileException(platform::FileException::endOfFile, 0, container.path());
        out.write(puffer.data(), n);
        rest -= static_cast<std::int64_t>(n);
        offset += static_cast<std::int64_t>(n);
    }
    out.close();
}
