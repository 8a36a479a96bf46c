/*
 * Runs the batch against real folders: invoices are written to a scratch directory, and
 * constructing a CCHADatei over it already reads them, moves bad ones to "Error" and packs the
 * good ones. The results are then checked from outside, through the folder listings, the archive
 * entries read back with libzip and the exit status of the unzip tool. Later steps such as
 * PackZip, AddFiles and MarkSent are called on a finished batch, whose m_liste still refers to the
 * invoices on disk. ScriptedPrompts collects the messages and has to exist before the batch,
 * because the constructor itself reports bad invoices.
 */
#include "model/CCHADatei.h"

#include "model/CQuzException.h"
#include "model/test_support.h"
#include "platform/prompt.h"
#include "platform/test_edition.h"
#include "tests/fixtures/cha_invoice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <random>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <zip.h>

namespace fs = std::filesystem;
using namespace test_support;
using fixtures::ChaInvoice;

// POSIX leaves the declaration of environ to the program; unzip_test hands it to the child so that
// it inherits this environment.
extern char** environ;

namespace {

// Local noon of a day, as the invoice time stamp text.
std::string mittag(int jahr, int monat, int tag) {
    // std::tm counts years from 1900 and months from 0, so 5 March 2015 becomes 115, 2, 5. With
    // tm_isdst at -1, mktime works out daylight saving itself, and noon keeps an hour's shift from
    // moving the stamp to another day.
    std::tm tm{};
    tm.tm_year = jahr - 1900;
    tm.tm_mon = monat - 1;
    tm.tm_mday = tag;
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    return std::to_string(static_cast<long long>(std::mktime(&tm)));
}

// A null amount removes the amount due from the invoice instead of writing an empty one. The
// default EAN is the same for all callers, so invoices made without the third argument form a
// batch of one sender.
std::string invoice(const std::string& stamp, const char* amount = "100.00",
                    const char* ean = "7601000000001") {
    ChaInvoice inv;
    inv.invoiceTimestamp = stamp;
    if (amount)
        inv.amountDue = amount;
    else
        inv.amountDue.reset();
    inv.senderEan = ean;
    return inv.xml();
}

// The content is held uncompressed; methode keeps libzip's compression method, which is how the
// tests tell stored entries from deflated ones.
struct Eintrag {
    std::string name;
    std::string daten;
    int methode;
};

// Every entry of an archive, read back with libzip.
std::vector<Eintrag> lies_zip(const fs::path& archiv) {
    int err = 0;
    // ZIP_CHECKCONS makes libzip run extra consistency checks and refuse an archive that fails
    // them, so a null handle can also mean a malformed archive and not just a missing file.
    zip_t* za = zip_open(archiv.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    EXPECT_NE(za, nullptr) << "libzip error " << err;
    std::vector<Eintrag> out;
    // EXPECT_NE records the failure but carries on, and gtest's ASSERT macros cannot be used in a
    // function that returns a value, so the null handle needs its own way out.
    if (!za)
        return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
        // The name is copied into the string because st.name points into memory owned by the
        // archive. The data buffer gets its full size up front, and zip_fread then has to deliver
        // exactly that many bytes.
        Eintrag e{st.name, std::string(st.size, '\0'), st.comp_method};
        zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
        EXPECT_NE(f, nullptr);
        if (f) {
            EXPECT_EQ(zip_fread(f, e.daten.data(), st.size), static_cast<zip_int64_t>(st.size));
            zip_fclose(f);
        }
        out.push_back(std::move(e));
    }
    zip_close(za);
    return out;
}

// Exit status of `unzip -tqq archive`, run without a shell.
int unzip_test(const fs::path& archiv) {
    // posix_spawnp takes an array of mutable char pointers, so the arguments live in local strings
    // and not in literals. The array must end with a null pointer.
    std::string prog = "unzip", opt = "-tqq", path = archiv.string();
    char* argv[] = {prog.data(), opt.data(), path.data(), nullptr};
    pid_t pid = 0;
    // A result of -1 covers both a program that could not be started and one that was ended by a
    // signal; callers accept nothing but 0.
    if (posix_spawnp(&pid, "unzip", nullptr, nullptr, argv, environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Sorting is needed because directory_iterator gives no particular order. A missing folder yields
// an empty list just like an empty one, so a test that cares about the difference has to ask
// fs::exists.
std::vector<std::string> namen(const fs::path& dir) {
    std::vector<std::string> out;
    if (fs::exists(dir))
        for (const auto& e : fs::directory_iterator(dir))
            out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

// Covers the whole way of a good batch. The files are written out of name order and with both
// spellings of the extension, and the text file beside them must be neither counted nor packed.
TEST(CCHADatei, PacksGoodInvoicesOfOneSender) {
    fs::path d = scratch("cha_pack");
    write_file(d / "r2.xml", invoice(mittag(2015, 3, 5)));
    write_file(d / "r1.XML", invoice(mittag(2015, 3, 2)));
    write_file(d / "r3.xml", invoice(mittag(2015, 3, 1), "0.55"));
    write_file(d / "notes.txt", "no invoice");

    platform::ScriptedPrompts prompts;
    CCHADatei batch(d.string(), true, false);
    EXPECT_TRUE(prompts.shown().empty());
    EXPECT_EQ(batch.m_rechnungen, 3);
    EXPECT_EQ(batch.GetRechnungsAnzahlText(), "3");
    // The total is in cents: 100.00 + 100.00 + 0.55 gives 20055.
    EXPECT_EQ(batch.m_gesamtbetrag, 20055);
    // The range runs from the earliest to the latest invoice, whatever their order in the folder:
    // by name the days are 2, 5 and 1 March.
    EXPECT_EQ(batch.m_datum, "01.03.2015 - 05.03.2015");
    EXPECT_EQ(batch.GetEanParty(), "7601000000001");
    EXPECT_EQ(*batch.GetTeilnehmerName(), "Praxis am See");
    // A CHA batch leaves the customer number at its initial -1, and the expected text is that -1
    // filled with zeros to six characters.
    EXPECT_EQ(batch.GetVertragsNr(), "-00001");
    EXPECT_EQ(batch.GetStapelNrText(), "-1");
    EXPECT_EQ(batch.GetTyp(), "CA");
    EXPECT_EQ(batch.GetFormatName(), "CHA");
    EXPECT_EQ(batch.GetKennung1(), nullptr);
    // Eight digits for the date, the underscore and six digits for the time make 15 characters.
    EXPECT_EQ(batch.m_zeitstempel.size(), 15u);
    EXPECT_EQ(batch.m_versandName,
              (d / "Tmp").string() + "/CHA_7601000000001_" + batch.m_zeitstempel + ".zip");
    EXPECT_EQ(batch.GetDateiPfad(), batch.m_versandName);
    EXPECT_GT(batch.GetDateiGroesse(), 0);
    EXPECT_TRUE(fs::is_directory(d / "Sent"));
    EXPECT_TRUE(fs::is_directory(d / "Error"));
    // The finished archive must be alone in "Tmp", so a temporary file left over from writing it
    // would fail here.
    EXPECT_EQ(namen(d / "Tmp"), std::vector<std::string>{fs::path(batch.m_versandName).filename().string()});

    auto eintraege = lies_zip(batch.m_versandName);
    ASSERT_EQ(eintraege.size(), 3u);
    const char* reihenfolge[] = {"r1.XML", "r2.xml", "r3.xml"}; // the listing's name order
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(eintraege[i].name, reihenfolge[i]);
        // Packing copies the invoices: the originals are still in the billing folder and can be
        // compared with the entries. They leave it through MarkSent.
        EXPECT_EQ(eintraege[i].daten, read_file(d / reihenfolge[i]));
        EXPECT_EQ(eintraege[i].methode, ZIP_CM_DEFLATE);
    }
    EXPECT_EQ(unzip_test(batch.m_versandName), 0);
}

// The same invoices make the same archive, byte for byte, whenever and however often they are
// packed: a server can tell a batch that comes a second time.
TEST(CCHADatei, TheSameInvoicesMakeTheSameArchive) {
    fs::path d = scratch("cha_same_bytes");
    write_file(d / "r2.xml", invoice(mittag(2015, 3, 5)));
    write_file(d / "r1.xml", invoice(mittag(2015, 3, 2)));
    std::string erstes;
    {
        CCHADatei batch(d.string(), true, false);
        erstes = read_file(batch.m_versandName);
        // The constructor leaves the archive open through m_pFile, so the handle is closed before
        // the file is deleted to make room for the second run.
        batch.m_pFile->close();
        fs::remove(batch.m_versandName);
    }
    // Later, with the files touched meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    // ZIP's basic time field counts in steps of two seconds. After a pause of 2.1 seconds, a file
    // time or the current time written into the archive would give different bytes and fail the
    // comparison.
    for (const char* n : {"r1.xml", "r2.xml"})
        fs::last_write_time(d / n, fs::file_time_type::clock::now());
    // The archive's name contains m_zeitstempel and may differ between the runs, so the comparison
    // is about the content alone.
    CCHADatei again(d.string(), true, false);
    EXPECT_EQ(read_file(again.m_versandName), erstes);
}

// Pins the boundary between storing and deflating: files of 0 and 4 bytes are stored, one of 5
// bytes is deflated. The helper files have no ".xml" ending, so they reach the archive solely
// through m_liste.
TEST(CCHADatei, SmallFilesAreStored) {
    fs::path d = scratch("cha_small");
    write_file(d / "r1.xml", invoice(mittag(2015, 3, 1)));
    CCHADatei batch(d.string(), true, false);
    EXPECT_EQ(batch.m_datum, "01.03.2015");
    write_file(d / "four", "1234");
    write_file(d / "empty", "");
    write_file(d / "five", "12345");
    for (const char* name : {"four", "empty", "five"}) {
        // Setting the path is enough here, because PackZip takes the content from disk and the
        // entry's name from the last part of the path.
        CCHAXmlDatei klein;
        klein.m_datei = (d / name).string();
        batch.m_liste.push_back(klein);
    }
    fs::path archiv = d / "Tmp" / "small.zip";
    EXPECT_TRUE(batch.PackZip(archiv.string()));
    auto e = lies_zip(archiv);
    // Entry 0 is r1.xml, which the constructor put into the list; the three helper files follow in
    // the order they were appended.
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[1].name, "four");
    EXPECT_EQ(e[1].methode, ZIP_CM_STORE);
    EXPECT_EQ(e[1].daten, "1234");
    EXPECT_EQ(e[2].methode, ZIP_CM_STORE);
    EXPECT_EQ(e[2].daten, "");
    EXPECT_EQ(e[3].methode, ZIP_CM_DEFLATE);
    EXPECT_EQ(e[3].daten, "12345");
    EXPECT_EQ(unzip_test(archiv), 0);
}

TEST(CCHADatei, ManyInvoicesKeepTheirOrderAndAVanishedOneFailsThePacking) {
    fs::path d = scratch("cha_many");
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) {
        ChaInvoice inv;
        inv.familyname = "Muster" + std::to_string(i);
        // The padding target grows by 37 per invoice and wraps at 5000, for example 4995 at i =
        // 135 and 32 at i = 136. Large and small files thus stand side by side, which would expose
        // results collected in the order they finish.
        inv.padTo = static_cast<std::size_t>(i * 37 % 5000);
        // Starting at 1000 keeps all numbers at four digits, R1000 to R1299, so the name order
        // equals the order of creation. Without it, R10 would sort before R2.
        names.push_back("R" + std::to_string(1000 + i) + ".xml");
        write_file(d / names.back(), inv.xml());
    }
    CCHADatei batch(d.string(), true, false);
    EXPECT_EQ(batch.m_rechnungen, 300);
    auto eintraege = lies_zip(batch.m_versandName);
    ASSERT_EQ(eintraege.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(eintraege[i].name, names[i]);
        EXPECT_EQ(eintraege[i].daten, read_file(d / names[i])) << names[i];
    }
    EXPECT_EQ(unzip_test(batch.m_versandName), 0);

    // The batch still lists R1150.xml, and PackZip opens it anew, so the failure comes in the
    // middle of the packing with 150 entries ahead of it.
    fs::remove(d / names[150]);
    fs::path archiv = d / "Tmp" / "again.zip";
    try {
        batch.PackZip(archiv.string());
        FAIL();
    } catch (const CQuzException& e) {
        EXPECT_EQ(e.m_text, je_ausgabe("Dateifehler beim Erzeugen der Versendedatei.\n",
                                       "Une erreur s’est produite à la création du fichier à envoyer.\n"));
    }
    // The failed run leaves neither again.zip nor a temporary file, and the archive made earlier
    // by the constructor is untouched.
    EXPECT_EQ(namen(d / "Tmp"), std::vector<std::string>{fs::path(batch.m_versandName).filename().string()});
}

TEST(CCHADatei, BadInvoicesMoveIntoErrorWithTheirNote) {
    fs::path d = scratch("cha_bad");
    write_file(d / "good.xml", invoice(mittag(2015, 3, 1)));
    write_file(d / "bad.xml",
               "<?xml version=\"1.0\"?>\n<invoice:request>\n<invoice:sender ean_party=\"1\">\n");

    platform::ScriptedPrompts prompts;
    CCHADatei batch(d.string(), true, false);
    EXPECT_EQ(batch.m_rechnungen, 1);
    EXPECT_EQ(batch.m_fehlerhaft, 1);
    EXPECT_FALSE(fs::exists(d / "bad.xml"));
    EXPECT_TRUE(fs::exists(d / "Error" / "bad.xml"));
    EXPECT_EQ(read_file(d / "Error" / "bad.err"), "Parse error at line 4:\nno element found\n");
    // One bad invoice gets the singular wording; the plural with its count is covered by the next
    // test.
    auto shown = prompts.shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text,
              je_ausgabe(
                  "Im Abrechnungsverzeichnis befand sich eine fehlerhafte Abrechnungsdatei.\nSie wurde nach ",
                  "Le dossier de facturation contenait un fichier erroné.\nCelui-ci a été déplacé vers ") +
                  (d / "Error").string() + je_ausgabe("/ verschoben!", "/!"));
    EXPECT_EQ(shown[0].icon, platform::PromptIcon::warning);
    EXPECT_EQ(lies_zip(batch.m_versandName).size(), 1u);
}

// Without a good invoice the constructor still succeeds, but the batch has no file: the size is
// -1, the path is empty and "Tmp" is not even created.
TEST(CCHADatei, OnlyBadInvoicesMakeNoArchive) {
    fs::path d = scratch("cha_onlybad");
    write_file(d / "a.xml", invoice(mittag(2015, 3, 1), "1.00", "123"));       // EAN too short
    // The sender's EAN becomes part of the archive's file name, so text with path separators has
    // to be turned away while the invoice is read.
    write_file(d / "b.xml", invoice(mittag(2015, 3, 1), "1.00", "../../x/y")); // EAN as a path
    write_file(d / "c.xml", "not xml");
    platform::ScriptedPrompts prompts;
    CCHADatei batch(d.string(), true, false);
    EXPECT_EQ(batch.m_fehlerhaft, 3);
    EXPECT_TRUE(batch.m_liste.empty());
    EXPECT_EQ(batch.GetDateiGroesse(), -1);
    EXPECT_EQ(batch.GetDateiPfad(), "");
    EXPECT_FALSE(fs::exists(d / "Tmp"));
    EXPECT_EQ(namen(d / "Error"),
              (std::vector<std::string>{"a.err", "a.xml", "b.err", "b.xml", "c.err", "c.xml"}));
    EXPECT_NE(read_file(d / "Error" / "a.err").find("no EAN of 13 digits"), std::string::npos);
    // The three bad invoices are reported together in one message at the end, not one by one.
    ASSERT_EQ(prompts.shown().size(), 1u);
    EXPECT_EQ(
        prompts.shown()[0].text,
        je_ausgabe("Im Abrechnungsverzeichnis befanden sich 3 fehlerhafte Abrechnungsdateien.\nSie "
                   "wurden nach ",
                   "Le dossier de facturation contenait 3 fichiers erronées.\nCelui-ci a été déplacé vers ") +
            (d / "Error").string() + je_ausgabe("/ verschoben!", "/!"));
}

// Existing files in "Error" are kept. The newcomer takes the first free number, starting at "_2",
// and its note uses the same stem so that the pair stays recognisable.
TEST(CCHADatei, ANameAlreadyInErrorDoesNotBlockTheBatch) {
    fs::path d = scratch("cha_error_taken");
    fs::create_directories(d / "Error");
    write_file(d / "Error" / "bad.xml", "old bad invoice");
    write_file(d / "Error" / "bad.err", "old note");
    write_file(d / "bad.xml", "new <bad");
    write_file(d / "good.xml", invoice(mittag(2015, 3, 1)));
    platform::ScriptedPrompts prompts;
    CCHADatei batch(d.string(), true, false);
    EXPECT_EQ(batch.m_rechnungen, 1);
    EXPECT_EQ(read_file(d / "Error" / "bad.xml"), "old bad invoice");
    EXPECT_EQ(read_file(d / "Error" / "bad.err"), "old note");
    EXPECT_EQ(read_file(d / "Error" / "bad_2.xml"), "new <bad");
    EXPECT_NE(read_file(d / "Error" / "bad_2.err").find("Parse error at line 1"), std::string::npos);

    // Near the longest name a folder takes, the stem is shortened so that the next name and its
    // note fit; the good invoice beside it is still packed.
    struct Lang {
        // The cases assume names of at most 255 bytes. "_2.xml" takes 6 of them and leaves 249 for
        // the stem, "_10.xml" takes 7 and leaves 248. In the last case the stem is 248 letters
        // plus a two-byte character, 250 bytes in all; cutting at 249 would split that character,
        // so it is dropped whole and both stems come out at 248.
        std::string stamm;
        std::string kurz_2, kurz_10; // the stems of the free names "_2" and "_10"
    } lange[] = {
        {std::string(249, 'n'), std::string(249, 'n'), std::string(248, 'n')},
        {std::string(251, 'n'), std::string(249, 'n'), std::string(248, 'n')},
        // Never inside a character: "ü" is two bytes.
        {"\xC3\xBC" + std::string(249, 'n'), "\xC3\xBC" + std::string(247, 'n'),
         "\xC3\xBC" + std::string(246, 'n')},
        {std::string(248, 'n') + "\xC3\xBC", std::string(248, 'n'), std::string(248, 'n')},
    };
    int fall = 0;
    for (const Lang& l : lange) {
        SCOPED_TRACE(fall);
        fs::path e = scratch("cha_error_long_" + std::to_string(fall++));
        fs::create_directories(e / "Error");
        write_file(e / "Error" / (l.stamm + ".xml"), "old");
        write_file(e / (l.stamm + ".xml"), "<bad");
        write_file(e / "good.xml", invoice(mittag(2015, 3, 1)));
        CCHADatei erster(e.string(), true, false);
        EXPECT_EQ(erster.m_rechnungen, 1);
        EXPECT_EQ(read_file(e / "Error" / (l.kurz_2 + "_2.xml")), "<bad");
        EXPECT_TRUE(fs::exists(e / "Error" / (l.kurz_2 + "_2.err")));
        // The first run used "_2". Occupying 3 to 9 forces the second run to a two-digit number,
        // which costs the stem one more byte.
        for (int n = 3; n < 10; ++n)
            write_file(e / "Error" / (l.kurz_2 + "_" + std::to_string(n) + ".xml"), "old");
        // The first batch moved this invoice away, so it has to be written again; good.xml is
        // still there because nothing was marked as sent.
        write_file(e / (l.stamm + ".xml"), "<bad");
        CCHADatei zweiter(e.string(), true, false);
        EXPECT_EQ(read_file(e / "Error" / (l.kurz_10 + "_10.xml")), "<bad");
        EXPECT_TRUE(fs::exists(e / "Error" / (l.kurz_10 + "_10.err")));
    }

    // When no free name can be made, the error names the invoice and it stays where it was.
    fs::path e = scratch("cha_error_fail");
    fs::create_directories(e / "Error");
    write_file(e / "Error" / "voll.xml", "old");
    // Every number up to 10000 is taken, and the search must have given up by then instead of
    // going on without end.
    for (int n = 2; n <= 10000; ++n)
        write_file(e / "Error" / ("voll_" + std::to_string(n) + ".xml"), "");
    write_file(e / "voll.xml", "<bad");
    try {
        CCHADatei failed(e.string(), true, false);
        FAIL();
    } catch (const platform::FileException& ex) {
        // The exception carries the path of the invoice in the billing folder, not that of a
        // target in "Error".
        EXPECT_EQ(ex.m_strFileName, (e / "voll.xml").string());
    }
    EXPECT_EQ(read_file(e / "voll.xml"), "<bad");
}

TEST(CCHADatei, AmountsAndTheirTotal) {
    fs::path d = scratch("cha_amounts");
    write_file(d / "a.xml", invoice(mittag(2015, 3, 1), "10.00"));
    write_file(d / "b.xml", invoice(mittag(2015, 3, 1), nullptr)); // no amount due: adds nothing
    write_file(d / "c.xml", invoice(mittag(2015, 3, 1), "5.50"));
    CCHADatei batch(d.string(), true, false);
    EXPECT_EQ(batch.m_rechnungen, 3);
    EXPECT_EQ(batch.m_gesamtbetrag, 1550);

    // Each amount fits 32 bits, their sum does not: summed in 64 bits and refused with the
    // batch's whole total, not the running sum where it first overflowed.
    fs::path big = scratch("cha_amounts_big");
    // In cents, a and b add up to 2147484450, already 803 above the 32-bit maximum of 2147483647.
    // The third invoice brings the total to 2514500000, and that is the figure the message must
    // show.
    write_file(big / "a.xml", invoice(mittag(2015, 3, 1), "20000000.00"));
    write_file(big / "b.xml", invoice(mittag(2015, 3, 1), "1474844.50"));
    write_file(big / "c.xml", invoice(mittag(2015, 3, 1), "3670155.50"));
    try {
        CCHADatei over(big.string(), true, false);
        FAIL();
    } catch (const CQuzException& e) {
        EXPECT_EQ(e.m_code, -1);
        EXPECT_EQ(e.m_text, "Die Summe der Beträge (2514500000 Cent) übersteigt den zulässigen Bereich!");
    }
    // Refusing the total leaves the invoices in place, since they are not bad in themselves.
    EXPECT_TRUE(fs::exists(big / "a.xml"));
}

TEST(CCHADatei, DifferentSendersAreRefusedBeforePacking) {
    fs::path d = scratch("cha_two_eans");
    write_file(d / "a.xml", invoice(mittag(2015, 3, 1)));
    write_file(d / "b.xml", invoice(mittag(2015, 3, 1), "1.00", "7601000000002"));
    try {
        CCHADatei batch(d.string(), true, false);
        FAIL();
    } catch (const CQuzException& e) {
        EXPECT_EQ(e.m_code, -1);
        EXPECT_EQ(
            e.m_text,
            je_ausgabe("In den vorliegenden Dateien sind unterschiedliche EAN vorhanden!\nEin Versand an "
                       "tarnovel ist deshalb nicht möglich.\n",
                       "Deux numéros EAN différents sont inscrits dans les fichiers suivants!\nUn envoi à "
                       "tarnovel est donc impossible.\n"));
    }
    // A missing "Tmp" shows that the senders are compared before the archive's folder is created.
    // Both invoices stay where they are, as neither of them is wrong alone.
    EXPECT_FALSE(fs::exists(d / "Tmp"));
    EXPECT_TRUE(fs::exists(d / "a.xml"));
    EXPECT_TRUE(fs::exists(d / "b.xml"));
}

TEST(CCHADatei, FolderThatCannotBeCreated) {
    fs::path d = scratch("cha_folder");
    // A plain file named "Sent" blocks the creation of the folder with that name.
    write_file(d / "Sent", "a file in the way");
    try {
        CCHADatei batch(d.string(), true, false);
        FAIL();
    } catch (const CQuzException& e) {
        EXPECT_EQ(e.m_code, -1);
        EXPECT_EQ(e.m_text, je_ausgabe("Das Verzeichnis '", "Impossible de créer le dossier '") +
                                (d / "Sent").string() + je_ausgabe("' konnte nicht angelegt werden.", "'."));
    }
    // The batch creates its own subfolders but not the billing directory: an empty or missing path
    // raises the error.
    EXPECT_THROW(CCHADatei("", true, false), CQuzException);
    EXPECT_THROW(CCHADatei((d / "missing").string(), true, false), CQuzException);
}

TEST(CCHADatei, FullDiskWhilePackingLeavesNoArchive) {
    fs::path d = scratch("cha_full");
    // The fixed seed gives the same letters on every run, so the archive's size relative to the
    // limit does not vary.
    std::mt19937 rng(7);
    for (const char* name : {"a.xml", "b.xml"}) {
        ChaInvoice inv;
        std::string zufall(60000, ' ');
        // The result is a letter from A to Z, or the same letter in lower case when 32 is added.
        // Random choice among 52 letters carries about 5.7 bits per character, so 60000 of them
        // need some 42 KB even when deflated. One invoice fits below the 64 KB limit, two do not.
        for (char& c : zufall)
            c = static_cast<char>('A' + rng() % 52 % 26 + (rng() % 2 ? 32 : 0));
        inv.companyname = zufall; // hardly compressible
        write_file(d / name, inv.xml());
    }
    fs::create_directories(d / "Tmp");

    // A file-size limit stands in for the full disk: writing beyond it fails like ENOSPC.
    struct rlimit alt {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &alt), 0);
    // By default SIGXFSZ ends the process. When it is ignored, the write beyond the limit returns
    // an error that the packing code can handle.
    auto altSignal = std::signal(SIGXFSZ, SIG_IGN);
    // Lowering just the soft limit allows the old value to be restored afterwards without special
    // rights.
    struct rlimit eng = alt;
    eng.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &eng), 0);
    // The exception is kept for later so that the limit and the signal handler, which apply to the
    // whole process, are restored before an ASSERT can leave the test.
    std::optional<CQuzException> fehler;
    try {
        CCHADatei batch(d.string(), true, false);
    } catch (const CQuzException& e) {
        fehler = e;
    }
    ::setrlimit(RLIMIT_FSIZE, &alt);
    std::signal(SIGXFSZ, altSignal);

    ASSERT_TRUE(fehler.has_value());
    EXPECT_EQ(fehler->m_code, -1);
    EXPECT_EQ(fehler->m_text, je_ausgabe("Dateifehler beim Erzeugen der Versendedatei.\n",
                                         "Une erreur s’est produite à la création du fichier à envoyer.\n"));
    EXPECT_TRUE(namen(d / "Tmp").empty());
    EXPECT_TRUE(fs::exists(d / "a.xml"));
    EXPECT_TRUE(fs::exists(d / "b.xml"));
}

// Kilobytes of a line of /proc/self/status ("VmRSS:", "VmHWM:"); -1 when missing.
long status_kb(const char* feld) {
    // The kernel writes such a line as the label, white space, the number and "kB"; atol skips the
    // white space and stops after the digits. The label must be passed with its colon.
    std::ifstream in("/proc/self/status");
    for (std::string zeile; std::getline(in, zeile);)
        if (zeile.starts_with(feld))
            return std::atol(zeile.c_str() + std::strlen(feld));
    return -1;
}

TEST(CCHADatei, LargeInvoicesArePackedInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__)
    // The measurement would count memory that has already been released, so the test says nothing
    // in such a build.
    GTEST_SKIP() << "the sanitizer's own allocator keeps freed memory";
#else
    // Two invoices of 48 MiB each beside small ones: packing them must not hold an invoice or its
    // deflated copy whole. Measured in a child of its own, whose peak starts at what it inherits.
    fs::path d = scratch("cha_large");
    ChaInvoice gross;
    gross.padTo = 48u << 20;
    const std::string grossXml = gross.xml();
    write_file(d / "a.xml", grossXml);
    write_file(d / "b.xml", invoice(mittag(2015, 3, 1)));
    write_file(d / "c.xml", grossXml);
    // The bound of 40 MiB lies below the 48 MiB of one large invoice, so keeping a single one
    // whole in memory is enough to break it.
    constexpr long kGrenzeKb = 40 * 1024;

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child begins with the parent's memory, including grossXml, so this reading is
        // subtracted from the later peak.
        const long vorher = status_kb("VmRSS:");
        int code = 0;
        try {
            platform::ScriptedPrompts prompts;
            CCHADatei batch(d.string(), true, false);
            // The constructor has done all reading and packing by now, and VmHWM keeps the highest
            // value reached on the way, even if the memory was released again.
            const long zuwachs = status_kb("VmHWM:") - vorher;
            std::fprintf(stderr, "packing grew the peak by %ld KiB\n", zuwachs);
            // A failed first reading, -1, counts as exceeding the bound, so a missing /proc entry
            // cannot pass for a good result.
            code = vorher < 0 || zuwachs > kGrenzeKb ? 2 : batch.m_rechnungen == 3 ? 0 : 3;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "packing failed: %s\n", e.what());
            code = 1;
        }
        // The child must not return into gtest, where it would go on with the remaining tests.
        // _Exit also skips the exit handlers and static destructors inherited from the parent.
        std::_Exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: packing failed, 2: memory beyond the bound, 3: invoices lost";

    // The archive was named in the child, so the parent has to find it by listing the folder.
    const std::vector<std::string> archive = namen(d / "Tmp");
    ASSERT_EQ(archive.size(), 1u);
    EXPECT_EQ(unzip_test(d / "Tmp" / archive[0]), 0);
    const auto eintraege = lies_zip(d / "Tmp" / archive[0]);
    ASSERT_EQ(eintraege.size(), 3u);
    EXPECT_EQ(eintraege[0].name, "a.xml");
    EXPECT_EQ(eintraege[0].methode, ZIP_CM_DEFLATE);
    // Comparing inside EXPECT_TRUE keeps gtest from printing two texts of 48 MiB when they differ.
    EXPECT_TRUE(eintraege[0].daten == grossXml);
    EXPECT_EQ(eintraege[1].daten, invoice(mittag(2015, 3, 1)));
    EXPECT_TRUE(eintraege[2].daten == grossXml);
#endif
}

TEST(CCHADatei, AnUnreadableInvoiceRaisesTheFileError) {
    fs::path d = scratch("cha_unreadable");
    // An empty folder makes a valid batch without invoices, which lets the test feed files in by
    // hand.
    CCHADatei batch(d.string(), true, false);
    EXPECT_THROW(batch.AddFile((d / "gone.xml").string()), platform::FileException);
    // A file that cannot be read counts neither as good nor as bad; it raises the exception before
    // anything is filed.
    EXPECT_EQ(batch.m_rechnungen, 0);
    EXPECT_EQ(batch.m_fehlerhaft, 0);

    // Read side by side, filed in order: what comes before the unreadable one is filed, what
    // comes after it stays as it was.
    write_file(d / "a.xml", invoice(mittag(2015, 3, 1)));
    write_file(d / "b.xml", "<bad");
    write_file(d / "d.xml", "<bad too");
    const std::vector<std::string> pfade = {(d / "a.xml").string(), (d / "b.xml").string(),
                                            (d / "c.xml").string(), (d / "d.xml").string()};
    // c.xml was not written. The call files a.xml as good, moves b.xml to "Error" and then raises
    // for c.xml.
    try {
        batch.AddFiles(pfade);
        FAIL();
    } catch (const platform::FileException& e) {
        EXPECT_EQ(e.m_strFileName, (d / "c.xml").string());
    }
    EXPECT_EQ(batch.m_rechnungen, 1);
    EXPECT_EQ(batch.m_fehlerhaft, 1);
    EXPECT_TRUE(fs::exists(d / "Error" / "b.xml"));
    // d.xml is malformed and would have been moved if it had been filed, so finding it in place
    // proves that filing stopped at c.xml.
    EXPECT_TRUE(fs::exists(d / "d.xml"));
}

TEST(CCHADatei, MarkSentMovesEveryInvoiceAndReportsEachFailure) {
    fs::path d = scratch("cha_marksent");
    write_file(d / "a.xml", invoice(mittag(2015, 3, 1)));
    write_file(d / "b.xml", invoice(mittag(2015, 3, 1)));
    write_file(d / "c.xml", invoice(mittag(2015, 3, 1)));
    CCHADatei batch(d.string(), true, false);
    write_file(d / "Sent" / "a.xml", "sent before");
    // A file cannot replace a directory, least of all one that is not empty, so moving b.xml fails
    // while the other two can go ahead.
    fs::create_directories(d / "Sent" / "b.xml" / "blocker"); // cannot be replaced

    platform::ScriptedPrompts prompts;
    batch.MarkSent();
    // Both invoices were written with the same content, so equality shows that the older "sent
    // before" file was replaced.
    EXPECT_EQ(read_file(d / "Sent" / "a.xml"), read_file(d / "Sent" / "c.xml"));
    EXPECT_FALSE(fs::exists(d / "a.xml"));
    EXPECT_FALSE(fs::exists(d / "c.xml"));
    EXPECT_TRUE(fs::exists(d / "b.xml"));
    auto shown = prompts.shown();
    // The single message belongs to b.xml. That c.xml was moved as well shows that the loop goes
    // on after a failure.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, je_ausgabe("Die Datei ", "Le fichie ") + (d / "b.xml").string() +
                                 je_ausgabe(" konnte nicht als erfolgreich versendet markiert werden.\n",
                                            " n’a pas pu être marqué comme envoyé avec succès.\n"));
}
