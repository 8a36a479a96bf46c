/*
 * Builds small billing files byte by byte in scratch directories and checks how GetDateiTyp
 * classifies one file, how GetSpoolTyp classifies a whole directory, and how SpoolTypAusDateiTyp
 * maps the first result to the second. The builders dds, satz128 and vdds return the content as
 * strings, which the table-driven tests write to disk before asking for the type. The directory
 * test also depends on the age of the files, so it writes them in table order with a pause after
 * each.
 */
#include "model/DateiTyp.h"

#include "app/CClientApp.h"
#include "platform/test_hives.h"
#include "model/CQuzException.h"
#include "model/CVDDSCrypt.h"
#include "model/test_support.h"
#include "tests/fixtures/cha_invoice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace fs = std::filesystem;
using namespace test_support;

namespace {

// DDS-RZ: 256-byte records ending in CR LF; interface at 8-9, record type at 22-25.
std::string dds(const char* schnittstelle, const char* satzart, int saetze = 2) {
    std::string out;
    for (int i = 0; i < saetze; ++i) {
        std::string satz(254, ' ');
        satz.replace(0, 8, "12345600");
        satz.replace(8, 2, schnittstelle);
        // satzart goes into the first record alone, later ones get "0200"; the default two records
        // make 512 bytes.
        satz.replace(22, 4, i == 0 ? satzart : "0200");
        out += satz + "\r\n";
    }
    return out;
}

// QVL and PAD: 128-byte records, optionally with CR LF; first record "000", last "990" at 12-14,
// the currency of the last at 29-32.
std::string satz128(const char* waehrung, bool crlf, bool lastCrlf = true, const char* id2 = "123456") {
    auto satz = [](const char* id, const char* art, const char* w) {
        std::string s(128, ' ');
        s.replace(0, 6, id);
        s.replace(12, 3, art);
        std::string feld(w);
        // Pads "CHF" to "CHF ", because replacing four characters by three would shorten the
        // record to 127 bytes.
        feld.resize(4, ' ');
        s.replace(29, 4, feld);
        return s;
    };
    std::string e = crlf ? "\r\n" : "";
    // Three records make 384 bytes without line ends and 390 with them; lastCrlf = false leaves
    // 388. Another id2 makes the last record's id differ from the first's.
    return satz("123456", "000", "    ") + e + satz("123456", "100", "    ") + e +
           satz(id2, "990", waehrung) + (lastCrlf ? e : "");
}

// A VDDS delivery: 2016 bytes of header, the key, the enciphered DDS-RZ text.
std::string vdds() {
    unsigned char key[32];
    for (int i = 0; i < 32; ++i)
        key[i] = static_cast<unsigned char>(i + 1);
    std::string plain = dds("03", "0010", 4);
    plain.replace(23, 3, "010");
    // Works in place, so plain holds the enciphered 1024 bytes from here on. In the result the key
    // sits at offset 2016 and the text starts at 2048.
    CVDDSCrypt::CryptBlock(key, 32, reinterpret_cast<unsigned char*>(plain.data()),
                           static_cast<int>(plain.size()));
    return std::string(2016, 'H') + std::string(reinterpret_cast<const char*>(key), 32) + plain;
}

void next_tick() {
    // Without the pause two quick writes could carry the same file time, and which file is the
    // oldest would be left open.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

} // namespace

TEST(GetDateiTyp, KindsByExtensionAndBytes) {
    fs::path d = scratch("dateityp_kinds");
    std::string withZero = dds("02", "0010");
    // Offset 100 lies in the blank part of the first record, so the zero byte is the sole
    // difference from the accepted content of RZ0001.001.
    withZero[100] = '\0';
    std::string xmlAtZero = "invoice:request" + std::string(300, 'x');
    struct Case {
        const char* name;
        std::string data;
        int typ;
    };
    const Case cases[] = {
        {"RZ0001.001", dds("02", "0010"), DATEITYP_DDS02},
        {"RZ0002.001", dds("02", "0100"), DATEITYP_DDS02},
        {"RZ0003.001", dds("03", "0010"), DATEITYP_DDS03},
        {"RZ0004.001", dds("02", "2828"), DATEITYP_DDS02_ANLAGE},
        {"RZ0005.001", dds("03", "2828"), DATEITYP_DDS03_ANLAGE},
        {"RZ0006.001", dds("02", "0000"), 0},
        {"RZ0007.001", dds("04", "0010"), 0},
        {"RZ0008.001", dds("03", "0050"), 0},
        {"RZ0009.001", dds("02", "0010").substr(0, 255), 0},
        {"RZ0010.001", withZero, 0},
        {"dds.xml", dds("03", "0010"), DATEITYP_DDS03}, // an XML name without the request is sniffed
        {"zero.xml", xmlAtZero, 0},
        {"a.xml", fixtures::ChaInvoice().xml(), DATEITYP_CHA},
        {"qvl.dat", satz128("EUR ", false), DATEITYP_QVL},
        {"qvlcrlf.dat", satz128("CHF", true), DATEITYP_QVL},
        {"pad.dat", satz128("    ", false), DATEITYP_PAD},
        {"padcrlf.dat", satz128(" \t  ", true), DATEITYP_PAD_CRLF},
        {"padopen.dat", satz128("    ", true, false), DATEITYP_PAD_CRLF}, // last record without line end
        {"otherid.dat", satz128("EUR ", false, true, "654321"), 0},
        {"x.chz", "anything", DATEITYP_CHZ},
        {"Y.CHZ", "", DATEITYP_CHZ},
        {"tnvlabr.ini", "[Einstellungen]\n", DATEITYP_INI},
        {"abc.txt", "text", 0},
        // Names that are only an extension, as "*.CHZ" and "*.XML" find them.
        {".CHZ", "", DATEITYP_CHZ},
        {".xml", fixtures::ChaInvoice().xml(), DATEITYP_CHA},
        {".ini", "", DATEITYP_INI},
        {"chz", "anything", 0},
    };
    for (const Case& c : cases) {
        write_file(d / c.name, c.data);
        EXPECT_EQ(GetDateiTyp((d / c.name).string()), c.typ) << c.name;
    }
    EXPECT_EQ(GetDateiTyp((d / "missing.001").string()), DATEITYP_NICHT_LESBAR);
    // A folder must come back as unreadable even though its name ends in .chz, which settles the
    // type of a file whatever its content.
    fs::create_directory(d / "dir.chz");
    EXPECT_EQ(GetDateiTyp((d / "dir.chz").string()), DATEITYP_NICHT_LESBAR);
}

TEST(GetSpoolTyp, DirectoriesAndTheirKinds) {
    // Declared ahead of app, so the hives exist before it is constructed and are still there when
    // it is destroyed.
    TestHives hives("spooltyp_hives");
    CClientApp app;
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, std::string>> files; // created in this order, oldest first
        int typ;
    };
    // In "pattern before age" a.CHZ is the older file, yet the RZ file is expected to decide. In
    // the last case abc.txt is older than tnvlabr.ini, so the directory counts as unknown.
    const Case cases[] = {
        {"empty", {}, SPOOLTYP_LEER},
        {"text", {{"abc.txt", "text"}}, SPOOLTYP_UNBEKANNT},
        {"pattern before age", {{"a.CHZ", "[Allgemein]\n"}, {"RZ0001.001", dds("02", "0010")}}, SPOOLTYP_DDS},
        {"container 02", {{"RZ0001.001", dds("02", "2828")}}, SPOOLTYP_ANDERE},
        {"qvl", {{"M12345.001", satz128("EUR ", false)}}, SPOOLTYP_QVL},
        {"pad", {{"PV123456.DAT", satz128("    ", true)}}, SPOOLTYP_PAD},
        {"chz", {{"b.chz", ""}, {"a.CHZ", ""}}, SPOOLTYP_CHZ},
        {"cha", {{"r1.xml", fixtures::ChaInvoice().xml()}}, SPOOLTYP_CHA},
        {"control file", {{"tnvlabr.ini", "[Einstellungen]\n"}}, SPOOLTYP_DDS},
        {"enciphered", {{"lieferung.dat", vdds()}}, SPOOLTYP_DDS},
        {"oldest of *.* decides", {{"abc.txt", "text"}, {"tnvlabr.ini", ""}}, SPOOLTYP_UNBEKANNT},
    };
    for (const Case& c : cases) {
        // The pointer difference is the case's index, giving spooltyp_0 to spooltyp_10. It needs c
        // to be a reference into the array; a copy would break it.
        fs::path d = scratch(std::string("spooltyp_") + std::to_string(&c - cases));
        for (const auto& [name, data] : c.files) {
            write_file(d / name, data);
            next_tick();
        }
        // In the "empty" case this folder is the sole entry, and the result must still be
        // SPOOLTYP_LEER.
        fs::create_directory(d / "Sent"); // folders never count
        EXPECT_EQ(GetSpoolTyp(d.string()), c.typ) << c.name;
    }

    // The profile names the directory and the first pattern.
    fs::path d = scratch("spooltyp_profile");
    write_file(d / "XY1.001", dds("03", "0010"));
    write_file(d / "z.CHZ", "");
    EXPECT_TRUE(app.WriteProfileString("Abrechnungsversand", "spooldir", d.string()));
    // The empty argument makes spooldir decide the directory. Before file_filter is set z.CHZ
    // wins, although XY1.001 was written first.
    EXPECT_EQ(GetSpoolTyp(""), SPOOLTYP_CHZ);
    EXPECT_TRUE(app.WriteProfileString("Abrechnungsversand", "file_filter", "XY?.001"));
    EXPECT_EQ(GetSpoolTyp(""), SPOOLTYP_DDS);

    try {
        GetSpoolTyp((d / "missing").string());
        // FAIL returns from the test instead of throwing, so the handler below cannot mistake it
        // for the expected error.
        FAIL() << "no error";
    } catch (const CQuzException& e) {
        EXPECT_EQ(e.m_code, -19);
    }
}

TEST(SpoolTypAusDateiTyp, MapsEveryKind) {
    // Plain numbers instead of the SPOOLTYP_ names, so that renumbering the results fails here.
    // DATEITYP_DDS03_ANLAGE shares 3058 with the DDS kinds, while DATEITYP_DDS02_ANLAGE has 3064
    // to itself.
    const std::pair<int, int> cases[] = {
        {DATEITYP_DDS02, 3058},    {DATEITYP_DDS03, 3058},        {DATEITYP_DDS03_ANLAGE, 3058},
        {DATEITYP_INI, 3058},      {DATEITYP_DDS02_ANLAGE, 3064}, {DATEITYP_PAD, 3060},
        {DATEITYP_PAD_CRLF, 3060}, {DATEITYP_QVL, 3061},          {DATEITYP_CHZ, 3062},
        {DATEITYP_CHA, 3063},      {DATEITYP_UNBEKANNT, -1},      {DATEITYP_NICHT_LESBAR, -2},
    };
    for (auto [datei, spool] : cases)
        EXPECT_EQ(SpoolTypAusDateiTyp(datei), spool) << std::hex << datei;
}
