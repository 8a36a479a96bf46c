/*
 * Runs the attachment list, the work directory and the container through real files, for interface
 * 02 with DDSrz2Datei and for interface 03 with DDSrz3Datei. The fixtures build billing files and
 * containers on their own, so writer and reader are measured against bytes that the tested code
 * did not produce. An Umgebung gives a test its scratch folder and a private temporary directory,
 * where the work directories arise. Refusals are caught with fange and compared by code and text,
 * and arbeitsdateien shows whether unpacked files were left behind.
 */
#include "dds/DDSrz2Datei.h"
#include "dds/DDSrz3Datei.h"

#include "model/CQuzException.h"
#include "model/test_support.h"
#include "platform/file.h"
#include "tests/fixtures/dds_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace test_support;
using fixtures::DdsContainerDatei;
using fixtures::DdsDatei;
using fixtures::DdsRechnung;

namespace {

// Hands the exception back so that a test can look at code and text. If nothing is thrown, the
// test is marked as failed but goes on with an empty exception. Exceptions of other types pass
// through.
CQuzException fange(const std::function<void()>& f) {
    try {
        f();
    } catch (const CQuzException& e) {
        return e;
    }
    ADD_FAILURE() << "no CQuzException";
    return CQuzException("", 0, "", 0, "");
}

// A scratch directory with its own private temporary directory.
struct Umgebung {
    explicit Umgebung(const std::string& name) : d(scratch(name)), temp(d / "run") {}
    // Puts the file beside the work directories and not into them, so arbeitsdateien does not
    // count it. Writing the same name again replaces the content, which the work directory test
    // uses for its second batch.
    fs::path ablegen(const std::string& name, const std::string& bytes) const {
        write_file(d / name, bytes);
        return d / name;
    }
    // Has to be declared before temp: members are initialised in this order and temp is built from
    // d.
    fs::path d;
    PrivateTemp temp;
};

// extra follows directly after the index, so a plain key belongs to [RZRECHNUNG], while a text
// starting with its own header such as [DATA] opens a new section.
std::string ini(const std::string& nummer, const std::string& index, const std::string& extra = "") {
    return "[RZRECHNUNG]\r\nRechnungsnummer=" + nummer + "\r\nRechnungsindex=" + index + "\r\n" + extra;
}

// Files (not folders) below the private temporary directory's attachment work directories.
int arbeitsdateien(const Umgebung& u) {
    int n = 0;
    std::error_code ec;
    // If no work directory was ever created, the iterator sets ec and the count stays 0.
    for (auto it = fs::recursive_directory_iterator(u.temp.dir() / "tarnovel_Anlagen", ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (!it->is_directory())
            ++n;
    return n;
}

// Two invoices are needed to see whether an attachment goes to the right one; both numbers have
// ten characters, the longest that is accepted.
DdsDatei zwei_rechnungen(const std::string& iface) {
    DdsDatei f;
    f.iface = iface;
    f.rechnungen = {DdsRechnung{"R000000001", 100}, DdsRechnung{"R000000002", 200}};
    return f;
}

} // namespace

// Compares whole containers with those of the fixture, so a shifted field, a wrong block or a
// missing end mark shows up at once.
TEST(DDSrzContainer, WriterFollowsTheFormatByteForByte) {
    struct Datei {
        std::string name;
        std::size_t groesse;
        // Asks for a side INI next to the image, which then becomes a directory entry of its own.
        bool mitIni;
    };
    struct Case {
        const char* name;
        std::vector<Datei> dateien;
    };
    // The default billing file has 4 records. In the first case data start at block 1 + 2 + 1 + 4
    // = 8: a.tif takes 8 and 9, b.pdf 10 and the INI 11. In the third case a.tif fills 7 and part
    // of 8, so the empty z.tif and the end mark both stand at block 9.
    const Case cases[] = {
        {"images and a side INI, last block partial", {{"a.tif", 300, true}, {"b.pdf", 256, false}}},
        {"last file ends on a block boundary", {{"b.pdf", 512, false}}},
        {"empty last file still gets the end mark", {{"a.tif", 300, false}, {"z.tif", 0, false}}},
        {"empty file between others takes no block", {{"z.tif", 0, false}, {"a.tif", 10, false}}},
        {"no attachments", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Umgebung u("dds_writer");
        DdsDatei f;
        const std::string abrechnung = f.bytes();
        DDSrz3Datei datei(u.ablegen("RZ0001.001", abrechnung).string(), 1, 0);
        // The list gets exactly as many entries as there are files, since the writer refuses blank
        // ones.
        datei.SetAnlagenAnzahl(static_cast<int>(c.dateien.size()));
        std::vector<DdsContainerDatei> bilder, inis;
        for (std::size_t i = 0; i < c.dateien.size(); ++i) {
            // Each file is filled with its own letter, so data that end up under the wrong entry
            // are noticed.
            std::string daten(c.dateien[i].groesse, static_cast<char>('A' + i));
            fs::path p = u.ablegen(c.dateien[i].name, daten);
            if (c.dateien[i].mitIni) {
                // The INI must be on disk before the image is added, because AddAnlageDatei looks
                // for it under the image's base name.
                fs::path ip = fs::path(p).replace_extension("ini");
                write_file(ip, ini("R1", "0"));
                inis.push_back({ip.string(), read_file(ip)});
            }
            ASSERT_NE(datei.AddAnlageDatei(p.string()), nullptr);
            bilder.push_back({p.string(), daten});
        }
        // The directory lists all images before the first INI, whichever image an INI belongs to.
        bilder.insert(bilder.end(), inis.begin(), inis.end());
        datei.WriteAnlagenContainer();
        const std::string pfad = datei.GetAnlagenDir() + "~M123456.234.DDSRZ10";
        EXPECT_EQ(datei.GetDateiPfad(), pfad);
        EXPECT_EQ(read_file(pfad), fixtures::dds_container("00123456", "03", abrechnung, bilder));
        EXPECT_FALSE(fs::exists(pfad + ".tmp"));
        // With 1 the size of the container is asked for, with 0 that of the billing file alone.
        EXPECT_EQ(datei.GetDateiGroesse(1), static_cast<std::int64_t>(fs::file_size(pfad)));
        EXPECT_EQ(datei.GetDateiGroesse(0), static_cast<std::int64_t>(abrechnung.size()));
    }
}

// SetAnlagenAnzahl is left out on purpose: without a list the writer takes the number of
// attachments as 0 and does not fail.
TEST(DDSrzContainer, EmptyListGivesHeaderAndRecordsOnly) {
    Umgebung u("dds_writer_empty");
    DdsDatei f;
    DDSrz3Datei datei(u.ablegen("RZ0001.001", f.bytes()).string(), 1, 0);
    datei.WriteAnlagenContainer();
    std::string c = read_file(datei.GetDateiPfad());
    // One header block and the four billing records, with neither directory nor end mark.
    ASSERT_EQ(c.size(), 5u * 256);
    // "0001" stands for no entries plus the header, "00000003" for four records without the
    // control record.
    EXPECT_EQ(c.substr(0, 48), "0012345603          002828"
                               "0000D000100000003"
                               "0000#");
    EXPECT_EQ(c.substr(256), f.bytes());
}

// Writes a container, opens a copy of it with a second object and writes it once more from there,
// so that reader and writer are checked against each other.
TEST(DDSrzContainer, RoundTripOfInterface03) {
    Umgebung u("dds_roundtrip");
    DdsDatei f;
    f.rechnungen[0].saetze = {{"0850", "00001"}, {"0850", "00002"}, {"0850", "00003"}};
    DDSrz3Datei schreiber(u.ablegen("RZ0001.001", f.bytes()).string(), 1, 0);
    schreiber.SetAnlagenAnzahl(2);
    std::string bild(700, 'x'), pdf(3, 'p');
    // A zero byte within the image shows that data are copied by length and not as a C string.
    bild[5] = '\0';
    // This INI has no invoice data; interface 03 takes it along without asking for any.
    write_file(u.d / "beleg.ini", "[X]\r\na=1\r\n");
    ASSERT_NE(schreiber.AddAnlageDatei(u.ablegen("beleg.tif", bild).string()), nullptr);
    ASSERT_NE(schreiber.AddAnlageDatei(u.ablegen("brief.pdf", pdf).string()), nullptr);
    EXPECT_EQ(schreiber.AddAnlageDatei((u.d / "beleg.tif").string()), nullptr); // the list is full
    schreiber.WriteAnlagenContainer();
    const std::string container = read_file(schreiber.GetDateiPfad());

    // The copy stands outside the work directory, so the reader works on a file that arrived from
    // elsewhere and not on the writer's own output.
    fs::path ankunft = u.ablegen("~M123456.234.DDSRZ10", container);
    DDSrz3Datei leser(ankunft.string(), 1, 0);
    EXPECT_EQ(leser.m_dateiTyp, 0xC004);
    EXPECT_EQ(leser.m_containerTyp, 2828);
    EXPECT_EQ(*leser.GetVersandName(), "DX123456.234");
    EXPECT_EQ(leser.GetDateiPfad(), ankunft.string());
    EXPECT_EQ(leser.GetDateiGroesse(1), static_cast<std::int64_t>(container.size()));
    EXPECT_EQ(leser.GetDateiGroesse(0), static_cast<std::int64_t>(f.bytes().size()));
    // Two images and one INI: interface 03 lists the INI as an attachment of its own, after the
    // images.
    ASSERT_EQ(leser.GetAnlagenAnzahl(1), 3);
    const std::string daten[] = {bild, pdf, "[X]\r\na=1\r\n"};
    const char* namen[] = {"beleg.tif", "brief.pdf", "beleg.ini"};
    for (int i = 0; i < 3; ++i) {
        const CAnlage& gelesen = leser.m_pAnlage[static_cast<std::size_t>(i)];
        EXPECT_EQ(gelesen.m_dateiName, namen[i]);
        EXPECT_EQ(gelesen.m_groesse, daten[i].size());
        // The entry keeps the name as stored; its copy lies in the work directory.
        EXPECT_EQ(gelesen.m_pfad, (u.d / namen[i]).string());
        EXPECT_EQ(leser.GetAnlageDatei(gelesen), leser.GetAnlagenDir() + namen[i]);
        EXPECT_EQ(read_file(leser.GetAnlageDatei(gelesen)), daten[i]);
    }
    // Written again, the container takes the unpacked copies under the names stored before.
    fs::remove(u.d / "beleg.tif");
    leser.WriteAnlagenContainer();
    const std::string wieder = read_file(leser.GetDateiPfad());
    EXPECT_NE(wieder.find(bild), std::string::npos);
    EXPECT_NE(wieder.find(fixtures::dds_pad((u.d / "beleg.tif").string(), 205)), std::string::npos);
    // The writer had two images and one INI, the reader has three attachments. Both make three
    // entries, so the data start at the same block and all offsets agree.
    EXPECT_EQ(leser.m_pAnlage[0].m_offset, schreiber.m_pAnlage[0].m_offset);
    EXPECT_EQ(leser.m_pAnlage[1].m_offset, schreiber.m_pAnlage[1].m_offset);
    // What was the side INI of the first attachment is now the third attachment, hence the
    // comparison with m_iniOffset.
    EXPECT_EQ(leser.m_pAnlage[2].m_offset, schreiber.m_pAnlage[0].m_iniOffset);
    // The unpacked billing records are the file that is loaded.
    EXPECT_EQ(read_file(leser.GetAnlagenDir() + "~M123456.234.DDSRZ10.X.DDSRZ10"), f.bytes());
    ASSERT_TRUE(leser.LoadAll());
    EXPECT_EQ(leser.GetAnlagenAnzahl(0), 3);
    EXPECT_EQ(leser.GetRechnung(0)->m_anlagen, 3);

    // The index starts at 0, so 1 is brief.pdf. The indexes 3 and -1 lie outside the list of
    // three; they give 0 and create no file.
    EXPECT_EQ(leser.ExtractAnlage(1, (u.d / "kopie.pdf").string()), 1);
    EXPECT_EQ(read_file(u.d / "kopie.pdf"), pdf);
    EXPECT_EQ(leser.ExtractAnlage(3, (u.d / "nichts").string()), 0);
    EXPECT_EQ(leser.ExtractAnlage(-1, (u.d / "nichts").string()), 0);
    EXPECT_FALSE(fs::exists(u.d / "nichts"));
}

// In interface 02 an image and its INI form one attachment, and the INI names the invoice it
// belongs to.
TEST(DDSrzContainer, ContainerOfInterface02BindsByInvoiceNumber) {
    Umgebung u("dds_container02");
    const std::string abrechnung = zwei_rechnungen("02").bytes();
    // The INIs point crosswise: the first image belongs to the second invoice and the other way
    // round. Binding by position would therefore fail the test.
    const std::string ini1 = ini("R000000002", "1"),
                      ini2 = ini("R000000001", "0", "[DATA]\r\ntarnovel-Kundennummer=5\r\n");
    // Some names carry a Windows folder and others do not, and one ending is in capitals; the
    // pairs still have to be found by base name.
    const std::string c = fixtures::dds_container("00123456", "02", abrechnung,
                                                  {{"C:\\Belege\\scan1.TIF", "bild1"},
                                                   {"scan2.pdf", "bild22"},
                                                   {"C:\\Belege\\scan1.ini", ini1},
                                                   {"scan2.ini", ini2}});
    DDSrz2Datei datei(u.ablegen("~M123456.234.DDSRZ10", c).string(), 1, 0, 0);
    EXPECT_EQ(datei.m_dateiTyp, 0xC003);
    EXPECT_EQ(datei.m_anlagenPaare, 2);
    // All four directory entries are counted here, although they make only two pairs.
    EXPECT_EQ(datei.GetAnlagenAnzahl(0), 4);
    const std::string dir = datei.GetAnlagenDir();
    // The base name without extension and the side INI's stored name; the copies in the work directory.
    EXPECT_EQ(datei.m_pAnlage[0].m_pfad, "scan1");
    EXPECT_EQ(datei.m_pAnlage[0].m_dateiName, "scan1.TIF");
    EXPECT_EQ(datei.m_pAnlage[0].m_iniPfad, "scan1.ini");
    EXPECT_EQ(datei.GetAnlageDatei(datei.m_pAnlage[0]), dir + "scan1.TIF");
    EXPECT_EQ(datei.GetAnlageIniDatei(datei.m_pAnlage[0]), dir + "scan1.ini");
    EXPECT_EQ(datei.m_pAnlage[1].m_pfad, "scan2");
    EXPECT_EQ(datei.m_pAnlage[0].m_rechNr, "R000000002");
    EXPECT_EQ(datei.m_pAnlage[0].m_rechIndex, 1);
    // Only the second INI has the customer number key, so the flag has to differ between the two.
    EXPECT_FALSE(datei.m_pAnlage[0].m_kundennummerVorhanden);
    EXPECT_TRUE(datei.m_pAnlage[1].m_kundennummerVorhanden);
    EXPECT_EQ(read_file(dir + "scan1.TIF"), "bild1");
    EXPECT_EQ(read_file(dir + "scan2.ini"), ini2);

    ASSERT_TRUE(datei.LoadAll());
    DDSrzRechnung* erste = datei.GetDDSRechnung(0);
    DDSrzRechnung* zweite = datei.GetDDSRechnung(1);
    // The invoices get their attachments only with the load; the first one receives scan2.pdf
    // through its INI.
    ASSERT_EQ(erste->m_anzahlAnlagen, 1);
    EXPECT_EQ(erste->m_pAnlagen[0]->m_dateiName, "scan2.pdf");
    EXPECT_EQ(erste->m_anlagen, 1);
    ASSERT_EQ(zweite->m_anzahlAnlagen, 1);
    EXPECT_EQ(zweite->m_pAnlagen[0]->m_dateiName, "scan1.TIF");

    EXPECT_EQ(datei.ExtractAnlageIni(1, (u.d / "x.ini").string()), 1);
    EXPECT_EQ(read_file(u.d / "x.ini"), ini2);
    // Index 2 is already past the end, because the two pairs count here and not the four entries.
    EXPECT_EQ(datei.ExtractAnlage(2, (u.d / "y").string()), 0);

    // A new list must not leave the invoices pointing into the old one.
    datei.ResetAnlagen();
    EXPECT_EQ(erste->m_anzahlAnlagen, 0);
    EXPECT_EQ(zweite->m_anzahlAnlagen, 0);
}

// Takes a valid container, spoils one thing in it and expects the opening to fail with the message
// for just that fault. The checks run in a fixed order, so a case has to pass the earlier ones to
// reach its own.
TEST(DDSrzContainer, HostileContainers) {
    const std::string abrechnung03 = DdsDatei{}.bytes();
    const std::string abrechnung02 = zwei_rechnungen("02").bytes();
    auto normal03 = [&](std::vector<DdsContainerDatei> dateien) {
        return fixtures::dds_container("00123456", "03", abrechnung03, dateien);
    };
    auto normal02 = [&](std::vector<DdsContainerDatei> dateien) {
        return fixtures::dds_container("00123456", "02", abrechnung02, dateien);
    };
    struct Case {
        const char* name;
        std::string iface;
        // A function, so that a case can build its container first and then overwrite single
        // fields in it.
        std::function<std::string()> bytes;
        std::string text; // the exact message, or its end after the container's path
    };
    // The positions follow the record layout: in the header the entry count is at 31, the record
    // count at 35 and the reference count at 43. In entry n the block is at n * 256 + 31 and the
    // size at n * 256 + 40.
    const Case cases[] = {
        {"count of 0", "03",
         [&] {
             auto c = normal03({});
             // The count includes the header itself, so 0001 is the smallest valid value.
             c.replace(31, 4, "0000");
             return c;
         },
         "Kopfsatz mit ungültigen Anzahlen (\"0000\", \"00000003\", \"0000\")"},
        {"count not numeric", "03",
         [&] {
             auto c = normal03({});
             c.replace(31, 4, "00x1");
             return c;
         },
         "Kopfsatz mit ungültigen Anzahlen (\"00x1\", \"00000003\", \"0000\")"},
        {"records past the end", "03",
         [&] {
             auto c = normal03({});
             // Stands for 100000000 records or 25600000000 bytes, which is also too much for a
             // 32-bit product.
             c.replace(35, 8, "99999999");
             return c;
         },
         "er ist kürzer als sein Verzeichnis und seine Abrechnungssätze"},
        {"offset past the end", "03",
         [&] {
             auto c = normal03({{"a.tif", "abc"}});
             // Block 99 would be byte 25344, far behind the end of this small container.
             c.replace(256 + 31, 8, "00000099");
             return c;
         },
         "Verzeichniseintrag 1 liegt außerhalb des Containers"},
        {"offset beyond 32 bits", "03",
         [&] {
             auto c = normal03({{"a.tif", "abc"}});
             // Times 256 this is 25599999744, so the check has to work on the 64-bit value.
             c.replace(256 + 31, 8, "99999999");
             return c;
         },
         "Verzeichniseintrag 1 liegt außerhalb des Containers"},
        {"data inside its own header", "03",
         [&] {
             auto c = normal03({{"a.tif", "abc"}});
             // Block 0 lies within the file and passes the first check; only the comparison with
             // the start of the data refuses it.
             c.replace(256 + 31, 8, "00000000");
             return c;
         },
         "Verzeichniseintrag 1 liegt im Kopf, im Verzeichnis oder in den Abrechnungssätzen"},
        {"data inside the billing records", "02",
         [&] {
             auto c = normal02({{"a.tif", "1"}, {"a.ini", ini("R000000001", "0")}});
             // Changes the second entry. Header and two entries fill blocks 0 to 2, so block 4 is
             // the second billing record.
             c.replace(2 * 256 + 31, 8, "00000004");
             return c;
         },
         "Verzeichniseintrag 2 liegt im Kopf, im Verzeichnis oder in den Abrechnungssätzen"},
        {"size past the end", "03",
         [&] {
             auto c = normal03({{"a.tif", "abc"}});
             // The start stays valid at block 6, byte 1536, but 1000 bytes from there run past the
             // end.
             c.replace(256 + 40, 8, "00001000");
             return c;
         },
         "Verzeichniseintrag 1 liegt außerhalb des Containers"},
        {"size not numeric", "03",
         [&] {
             auto c = normal03({{"a.tif", "abc"}});
             // A blank in the middle must not be read as the end of a shorter number.
             c.replace(256 + 40, 8, "0000 003");
             return c;
         },
         "Verzeichniseintrag 1 ohne gültige Lage oder Größe"},
        {"name ..", "03",
         [&] {
             return normal03({{"..", "abc"}});
         },
         "ungültiger Dateiname \"..\" in Verzeichniseintrag 1"},
        {"name ending in ..", "03",
         [&] {
             return normal03({{"C:\\temp\\..", "abc"}});
         },
         "ungültiger Dateiname \"C:\\temp\\..\" in Verzeichniseintrag 1"},
        {"name ending in a separator", "03",
         [&] {
             // Nothing is left after the last separator, so the file name would be empty.
             return normal03({{"belege/", "abc"}});
         },
         "ungültiger Dateiname \"belege/\" in Verzeichniseintrag 1"},
        {"name with a control character", "03",
         [&] {
             return normal03({{"a\x01.tif", "abc"}});
         },
         "ungültiger Dateiname \"a\x01.tif\" in Verzeichniseintrag 1"},
        {"name twice", "03",
         [&] {
             // The stored names differ, but without the folder both are a.tif, and the second copy
             // would replace the first in the work directory.
             return normal03({{"a.tif", "1"}, {"x/a.tif", "2"}});
         },
         "der Dateiname \"a.tif\" steht mehrfach im Verzeichnis"},
        {"odd count in 02", "02",
         [&] {
             // Interface 02 needs an INI for each image, so an odd number of entries cannot be
             // right.
             return normal02({{"a.tif", "1"}});
         },
         "!Die Gesamtanzahl der Anlagen: \"1\" darf bei RZ2-Dateien nicht ungerade sein"},
        {"reference count in 02", "02",
         [&] {
             auto c = normal02({{"a.tif", "1"}, {"a.ini", ini("R000000001", "0")}});
             // The two entries are in order; only the reference count in the header claims 4.
             c.replace(43, 4, "0004");
             return c;
         },
         "!Die Gesamtanzahl der Anlagen: \"2\" stimmt nicht mit der in der Abrechnungsdatei angegebenen "
         "Referenzanzahl: \"4\" überein"},
        {"more images than pairs in 02", "02",
         [&] {
             // Two entries pass the check for an even number and allow one pair, so the second
             // image is one too many.
             return normal02({{"a.tif", "1"}, {"b.tif", "2"}});
         },
         "mehr Bilddateien als Anlagenpaare (1)"},
        {"image without side INI in 02", "02",
         [&] {
             // The numbers fit, one image and one INI, but the base names differ and so no pair
             // comes about.
             return normal02({{"a.tif", "1"}, {"b.ini", ini("R000000001", "0")}});
         },
         "zur Anlage \"a.tif\" fehlt die ini-Datei"},
        {"invoice number of 11 characters", "02",
         [&] {
             // Eleven characters, one more than an invoice number may have.
             return normal02({{"a.tif", "1"}, {"a.ini", ini("R0000000011", "0")}});
         },
         "!Die Rechnungsnummer: \"R0000000011\" ist zu lang, nicht vorhanden oder der Key existiert nicht"},
        {"no invoice number", "02",
         [&] {
             // The key is missing altogether; the message then shows "fehler" in place of the
             // number.
             return normal02({{"a.tif", "1"}, {"a.ini", "[RZRECHNUNG]\r\nRechnungsindex=0\r\n"}});
         },
         "!Die Rechnungsnummer: \"fehler\" ist zu lang, nicht vorhanden oder der Key existiert nicht"},
        {"no invoice index", "02",
         [&] {
             return normal02({{"a.tif", "1"}, {"a.ini", "[RZRECHNUNG]\r\nRechnungsnummer=R1\r\n"}});
         },
         "!Die Rechnungsindex: \"fehler\" ist nicht vorhanden oder der Key existiert nicht"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Umgebung u("dds_hostile");
        fs::path p = u.ablegen("~M123456.234.DDSRZ10", c.bytes());
        CQuzException e = fange([&] {
            // The exception leaves the constructor, and C++ runs no destructor for an object whose
            // constructor did not finish. Deleting what was unpacked can therefore not be left to
            // the destructor of DDSrz2Datei or DDSrz3Datei.
            if (c.iface == "02")
                DDSrz2Datei(p.string(), 1, 0, 0);
            else
                DDSrz3Datei(p.string(), 1, 0);
        });
        EXPECT_EQ(e.m_code, -703);
        // A leading exclamation mark means that the text is the whole message; otherwise the
        // sentence with the container's path comes before it.
        if (c.text[0] == '!') {
            EXPECT_EQ(e.m_text, c.text.substr(1));
        } else {
            EXPECT_EQ(e.m_text, "Der Anlagencontainer " + p.string() + " ist fehlerhaft: " + c.text);
        }
        EXPECT_EQ(arbeitsdateien(u), 0); // also what was unpacked before the refusal is gone
    }
}

// Here the directory is valid and the billing part is at fault, which shows partly at the opening
// and partly only when the records are loaded.
TEST(DDSrzContainer, RefusedContainerLeavesNothingBehind) {
    struct Case {
        const char* name;
        std::function<void(DdsDatei&)> aendere;
        bool beimOeffnen; // refused when opened, else by the load
        int code;
        std::string text;
    };
    // The first two faults are in what the control record check compares, before anything is
    // unpacked. The third passes the opening and is found by LoadAll; its empty text means that
    // only the code is compared.
    const Case cases[] = {
        {"record count of the billing part", [](DdsDatei& f) { f.saetzeDeklariert = 7; }, true, -1,
         "Anzahl Sätze stimmt nicht mit der im Kontrollsatz angegebenen Anzahl überein! Nominal/Real: 7/3 in "
         "Kontrollsatz (\"0000\")!"},
        {"billing part of interface 02", [](DdsDatei& f) { f.iface = "02"; }, true, -1,
         "Falsche Datei-Version (02,2.7 )! (Erwartet: DDS-RZ 03 / Version: 1.00)"},
        {"invoice count of the billing part", [](DdsDatei& f) { f.rechnungenText = "0002"; }, false, -87, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Umgebung u("dds_refused");
        DdsDatei f;
        c.aendere(f);
        const std::string container = fixtures::dds_container(
            "00123456", f.iface, f.bytes(), {{"beleg.tif", std::string(3000, 'b')}, {"brief.pdf", "%PDF"}});
        const fs::path p = u.ablegen("~M123456.234.DDSRZ10", container);
        CQuzException e = fange([&] {
            DDSrz3Datei datei(p.string(), 1, 0);
            // This line is reached only if the opening succeeded, so it fails for a case that
            // should have been refused before.
            EXPECT_FALSE(c.beimOeffnen);
            EXPECT_EQ(arbeitsdateien(u), 3); // the billing records and two attachments
            datei.LoadAll();
        });
        EXPECT_EQ(e.m_code, c.code);
        if (!c.text.empty()) {
            EXPECT_EQ(e.m_text, c.text);
        }
        // By now datei has been destroyed as the exception left the lambda, so nothing may remain
        // of the three files.
        EXPECT_EQ(arbeitsdateien(u), 0);
        EXPECT_EQ(read_file(p), container); // the container itself stays
    }
}

// Uses folders in both notations, one of them climbing upwards, and expects just the last part of
// the name in the work directory.
TEST(DDSrzContainer, StoredFolderNeverReachesTheDisk) {
    Umgebung u("dds_names");
    std::string c = fixtures::dds_container("00123456", "03", DdsDatei{}.bytes(),
                                            {{"../../flucht.tif", "1"}, {"C:\\Belege\\sub\\beleg.pdf", "2"}});
    DDSrz3Datei datei(u.ablegen("~M123456.234.DDSRZ10", c).string(), 1, 0);
    const std::string dir = datei.GetAnlagenDir();
    EXPECT_EQ(datei.GetAnlageDatei(datei.m_pAnlage[0]), dir + "flucht.tif");
    EXPECT_EQ(datei.GetAnlageDatei(datei.m_pAnlage[1]), dir + "beleg.pdf");
    EXPECT_EQ(read_file(dir + "flucht.tif"), "1");
    EXPECT_FALSE(fs::exists(fs::path(dir).parent_path().parent_path() / "flucht.tif"));
    // An invoice number of 10 characters is the longest accepted.
    std::string c02 = fixtures::dds_container("00123456", "02", zwei_rechnungen("02").bytes(),
                                              {{"a.tif", "1"}, {"a.ini", ini("R000000001", "0")}});
    EXPECT_NO_THROW(DDSrz2Datei(u.ablegen("~M123456.235.DDSRZ10", c02).string(), 1, 0, 0));
}

// The work directory of a batch is the same on each opening, so something else may already stand
// under the name of a file to be unpacked.
TEST(DDSrzContainer, ExtractionReplacesAPlantedLinkWithoutFollowingIt) {
    Umgebung u("dds_link");
    std::string c = fixtures::dds_container("00123456", "03", DdsDatei{}.bytes(), {{"a.tif", "neu"}});
    fs::path p = u.ablegen("~M123456.234.DDSRZ10", c);
    std::string dir;
    {
        // Opened once only to learn the path of the work directory; the inner block ends the
        // object before its copy is exchanged for a link.
        DDSrz3Datei erst(p.string(), 1, 0);
        dir = erst.GetAnlagenDir();
    }
    write_file(u.d / "ziel", "alt");
    fs::remove(dir + "a.tif");
    fs::create_symlink(u.d / "ziel", dir + "a.tif");
    // The same name and the same control record lead to the same folder, so this opening meets the
    // link.
    DDSrz3Datei zweit(p.string(), 1, 0);
    // If the copy had been written through the link, this file would now contain "neu".
    EXPECT_EQ(read_file(u.d / "ziel"), "alt");
    EXPECT_FALSE(fs::is_symlink(dir + "a.tif"));
    EXPECT_EQ(read_file(dir + "a.tif"), "neu");
}

// Goes through one failure for each phase of the writer: an incomplete list, a file missing during
// the copy and a size that cannot be placed.
TEST(DDSrzContainer, WriterRefusals) {
    Umgebung u("dds_writer_refusals");
    DDSrz3Datei datei(u.ablegen("RZ0001.001", DdsDatei{}.bytes()).string(), 1, 0);
    // Two entries but only one file added: the check stops at the second entry and reports 1 of 2.
    datei.SetAnlagenAnzahl(2);
    ASSERT_NE(datei.AddAnlageDatei(u.ablegen("a.tif", "abc").string()), nullptr);
    CQuzException e = fange([&] { datei.WriteAnlagenContainer(); });
    EXPECT_EQ(e.m_code, 34);
    EXPECT_EQ(e.m_text, "Anlageliste unvollstängig! (nur 1 statt 2 Anlagen)");
    const std::string ziel = datei.GetAnlagenDir() + "~M123456.234.DDSRZ10";
    EXPECT_FALSE(fs::exists(ziel));

    // An attachment that went away: no container, no half file, no container path.
    ASSERT_NE(datei.AddAnlageDatei(u.ablegen("b.tif", "abc").string()), nullptr);
    // The list holds only path and size, so the loss is noticed when the data are copied, after
    // the temporary file has been started.
    fs::remove(u.d / "b.tif");
    EXPECT_THROW(datei.WriteAnlagenContainer(), platform::FileException);
    EXPECT_FALSE(fs::exists(ziel));
    EXPECT_FALSE(fs::exists(ziel + ".tmp"));
    // The container path is set as the last step, so after a failure the billing file is still the
    // one named.
    EXPECT_EQ(datei.GetDateiPfad(), datei.GetDateiName(true));

    // A file too large for the size field is refused before anything is written.
    write_file(u.d / "b.tif", "abc");
    // One more than the 99999999 that eight digits can hold; the real file stays small, as only
    // the recorded size matters for placing it.
    datei.m_pAnlage[1].m_groesse = 100000000;
    e = fange([&] { datei.WriteAnlagenContainer(); });
    EXPECT_EQ(e.m_code, 34);
    EXPECT_FALSE(fs::exists(ziel));
}

// The path must be the same for the same batch, differ for another batch, and the folder must be
// closed to other users.
TEST(DDSrzContainer, WorkDirectoryIsPrivateAndKeyedByTheBatch) {
    Umgebung u("dds_workdir");
    DdsDatei f;
    fs::path p = u.ablegen("RZ0001.001", f.bytes());
    std::string erst = DDSrz3Datei(p.string(), 1, 0).GetAnlagenDir();
    EXPECT_EQ(DDSrz3Datei(p.string(), 1, 0).GetAnlagenDir(), erst); // the same batch finds its receipts
    // rfind with position 0 checks the beginning only, as the hex digits behind the underscore
    // depend on the control record.
    EXPECT_EQ(erst.rfind((u.temp.dir() / "tarnovel_Anlagen").string() + "/RZ0001.001_", 0), 0u) << erst;
    EXPECT_EQ(erst.back(), '/');
    struct stat st {};
    ASSERT_EQ(::lstat(erst.c_str(), &st), 0);
    // The mask removes the file type; what remains has to be access for the owner alone.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // Another batch under the same file name gets another folder.
    f.stapel = 1235;
    // The name is the same, but the other batch number changes the control record and with it the
    // key of the folder.
    u.ablegen("RZ0001.001", f.bytes());
    EXPECT_NE(DDSrz3Datei(p.string(), 1, 0).GetAnlagenDir(), erst);
}

// A link in place of the folder must not be accepted, because the attachments would then be
// written to wherever it points.
TEST(DDSrzContainer, WorkDirectoryBehindALinkEndsTheProgram) {
    Umgebung u("dds_workdir_link");
    fs::path p = u.ablegen("RZ0001.001", DdsDatei{}.bytes());
    std::string dir;
    {
        DDSrz3Datei datei(p.string(), 1, 0);
        dir = datei.GetAnlagenDir();
    }
    // fs::remove takes away only an empty folder, which it is, as nothing was unpacked for a plain
    // billing file.
    fs::remove(fs::path(dir).parent_path());
    fs::create_directories(u.d / "fremd");
    fs::create_directory_symlink(u.d / "fremd", fs::path(dir).parent_path());
    // GetAnlagenDir ends the process here, so the macro runs it in a child process and compares
    // its exit code and error output. The dots in the pattern also match the backslashes of the
    // message.
    EXPECT_EXIT(DDSrz3Datei(p.string(), 1, 0).GetAnlagenDir(), testing::ExitedWithCode(1),
                "Das Verzeichnis: tarnovel_Anlagen.RZ0001.001. konnte nicht erzeugt werden.");
}

// Follows the folder through filling, clearing and removal, and checks which files count as
// attachments.
TEST(DDSrzContainer, ClearingTheWorkDirectory) {
    Umgebung u("dds_clear");
    DDSrz3Datei datei(u.ablegen("RZ0001.001", DdsDatei{}.bytes()).string(), 1, 0);
    const std::string dir = datei.GetAnlagenDir();
    EXPECT_FALSE(datei.HasAnlagenDateien());
    write_file(dir + "notiz.txt", "x");
    EXPECT_FALSE(datei.HasAnlagenDateien());
    // The ending in capitals has to be found by the pattern *.ini as well.
    write_file(dir + "a.INI", "x");
    EXPECT_TRUE(datei.HasAnlagenDateien());
    write_file(dir + "b.tif", "x");
    fs::create_directory(dir + "unter");
    // The three files count, the subfolder does not.
    EXPECT_EQ(datei.CountFiles(dir + "*.*"), 3);
    EXPECT_EQ(datei.ClearAnlagenDir(false), 0);
    EXPECT_EQ(datei.CountFiles(dir + "*.*"), 0);
    EXPECT_TRUE(fs::exists(dir + "unter"));
    // The subfolder survived the clearing and would make the removal of the work directory fail.
    fs::remove(dir + "unter");
    EXPECT_EQ(datei.ClearAnlagenDir(true), 0);
    EXPECT_FALSE(fs::exists(dir));
    // The remembered path is used again and the folder is not recreated, so opening it fails.
    EXPECT_EQ(datei.ClearAnlagenDir(false), -1);
}

// Covers the other way to an attachment list in interface 02: from files lying in the work
// directory instead of from a container.
TEST(DDSrzContainer, AttachmentsOfInterface02FromTheWorkDirectory) {
    Umgebung u("dds_temp02");
    DDSrz2Datei datei(u.ablegen("RZ0001.001", zwei_rechnungen("02").bytes()).string(), 1, 0, 0);
    // The invoices have to be loaded before the attachments are added, or there would be nothing
    // to bind them to.
    ASSERT_TRUE(datei.LoadAll());
    const std::string dir = datei.GetAnlagenDir();
    write_file(dir + "a.tif", "bild");
    write_file(dir + "a.ini", ini("R000000002", "1", "Laborbetrag=12,50 EUR\r\n"));
    write_file(dir + "b.tif", "bild2");
    // The invoice number exists, but the index 7 does not.
    write_file(dir + "b.ini", ini("R000000001", "7"));
    datei.AddFromTempDDS();
    // Two invoices with 25 places each.
    EXPECT_EQ(datei.GetAnlagenKapazitaet(), 50);
    EXPECT_EQ(datei.GetAnlagenAnzahl(0), 2);
    EXPECT_EQ(datei.m_anlagenIni, 2);
    // The amount is kept in cents, so 12,50 becomes 1250; -1 stands for an INI without this key.
    EXPECT_EQ(datei.m_pAnlage[0].m_laborBetrag, 1250);
    EXPECT_EQ(datei.m_pAnlage[1].m_laborBetrag, -1);
    EXPECT_EQ(datei.m_pAnlage[0].m_groesse, 4u);
    ASSERT_EQ(datei.GetDDSRechnung(1)->m_anzahlAnlagen, 1);
    EXPECT_EQ(datei.GetDDSRechnung(1)->m_pAnlagen[0], &datei.m_pAnlage[0]);
    EXPECT_EQ(datei.GetDDSRechnung(0)->m_anzahlAnlagen, 0); // index 7 is no invoice of the file

    CQuzException e = fange([&] { datei.AddFromTempDDS(); });
    EXPECT_EQ(e.m_code, -703);
    EXPECT_EQ(e.m_text, "AddFromTempDDS: m_pAnlage wurde bereits allokiert!");
    // A reset makes a new empty list and does not remove the list, so the next call is refused as
    // well.
    datei.ResetAnlagen();
    EXPECT_EQ(fange([&] { datei.AddFromTempDDS(); }).m_code, -703);

    // An image without side INI stays in the list, without one.
    write_file(u.d / "c.tif", "c");
    e = fange([&] { datei.AddAnlageDatei((u.d / "c.tif").string()); });
    EXPECT_EQ(e.m_code, 34);
    EXPECT_EQ(e.m_text, "RZ2: Keine ini-Datei zu Anlage " + (u.d / "c.tif").string() + " gefunden!");
    EXPECT_EQ(datei.GetAnlagenAnzahl(0), 1);
    EXPECT_EQ(datei.m_pAnlage[0].m_iniPfad, "");

    // A missing image is reported with another code than a missing INI.
    e = fange([&] { datei.AddAnlageDatei((u.d / "fehlt.tif").string()); });
    EXPECT_EQ(e.m_code, -1);
}

// The amount comes as German text and is kept in cents. An amount of 0,00 has to stay distinct
// from a missing key, which gives -1.
TEST(DDSrzContainer, LabAmountOfTheSideFile) {
    const std::pair<const char*, int> cases[] = {{"Laborbetrag=0,00 EUR\r\n", 0},
                                                 {"Laborbetrag=1.200,00 EUR\r\n", 1},
                                                 {"", -1},
                                                 {"Laborbetrag= 3,05\r\n", 305}};
    for (auto [zeile, cents] : cases) {
        Umgebung u("dds_lab");
        DDSrz2Datei datei(u.ablegen("RZ0001.001", zwei_rechnungen("02").bytes()).string(), 1, 0, 0);
        // Without a list AddAnlageDatei would return null, so it is created first.
        datei.ResetAnlagen();
        write_file(u.d / "a.ini", ini("R1", "-1", zeile));
        CAnlage* e = datei.AddAnlageDatei(u.ablegen("a.tif", "x").string());
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->m_laborBetrag, cents) << zeile;
    }
}

// A full or missing list is no exception: AddAnlageDatei returns null and leaves the list as it
// is.
TEST(DDSrzContainer, FullListsTakeNoMore) {
    Umgebung u("dds_full");
    DdsDatei f02;
    f02.iface = "02";
    DDSrz2Datei zwei(u.ablegen("RZ0001.001", f02.bytes()).string(), 1, 0, 0);
    write_file(u.d / "a.ini", ini("R1", "-1"));
    fs::path bild = u.ablegen("a.tif", "x");
    EXPECT_EQ(zwei.AddAnlageDatei(bild.string()), nullptr); // no list yet
    // One invoice gives room for 25 attachments; the number is known after the opening, without
    // LoadAll.
    zwei.ResetAnlagen();
    // The same image is added again and again, so the list does not refuse duplicates.
    for (int i = 0; i < 25; ++i)
        ASSERT_NE(zwei.AddAnlageDatei(bild.string()), nullptr);
    EXPECT_EQ(zwei.AddAnlageDatei(bild.string()), nullptr);
    EXPECT_EQ(zwei.GetAnlagenAnzahl(0), 25);

    DDSrz3Datei drei(u.ablegen("RZ0002.001", DdsDatei{}.bytes()).string(), 1, 0);
    EXPECT_EQ(drei.AddAnlageDatei(bild.string()), nullptr);
    // The count already says 1, but the entry is still blank and takes the next file.
    drei.SetAnlagenAnzahl(1);
    fs::path ohne = u.ablegen("ohne.pdf", "p");
    CAnlage* e = drei.AddAnlageDatei(ohne.string());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_iniPfad, ""); // no side INI is no error here
    EXPECT_EQ(drei.m_anlagenIni, 0);
    // The single entry is taken now, so the image is turned away although the file itself is
    // valid.
    EXPECT_EQ(drei.AddAnlageDatei(bild.string()), nullptr);
}
