/*
 * Drives the attachment dialog as a user would: a fixture builds a scratch folder, a private
 * profile and SANE's test scanner, opens the dialog on one record, and the tests click its
 * controls by object name. What a click did is read back from the record, the working copy under
 * TmpDir, the record's image and the messages collected by ScriptedPrompts. The order of steps
 * matters, because prompts are collected from the moment that object exists, and the working copy
 * goes away with the dialog. The checks of the lab invoice date also run without a dialog, against
 * a given time.
 */
#include "client/CBelegDlg.h"

#include "app/CClientApp.h"
#include "client/CScanBitmapWindow.h"
#include "model/test_support.h"
#include "platform/prompt.h"
#include "platform/test_hives.h"
#include "platform/tiff_pages.h"
#include "tests/fixtures/sane_test_backend.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sys/stat.h>

namespace fs = std::filesystem;
using platform::PromptAnswer;
using platform::PromptIcon;

namespace {

// Keeps the scratch folder and the profile of one test apart from those of the others. GoogleTest
// has a current test already while the fixture is being constructed, so the fixture's initialisers
// may call this.
std::string testName() {
    return ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

// Local midnight of the given day. struct tm counts years from 1900 and months from 0, so 5 March
// 2015 becomes tm_year 115 and tm_mon 2. The -1 in tm_isdst lets mktime work out daylight saving
// itself; a fixed 0 would shift summer dates by an hour.
std::time_t lokal(int y, int m, int d) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = m - 1;
    t.tm_mday = d;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

// Comparing inodes before and after shows whether a file was replaced by another one, even if the
// new one has the same bytes. A failing stat gives 0, so two failures would compare equal; the
// callers also compare the contents.
ino_t inode(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The attachment dialog on SANE's test device with a private profile: TmpDir and the attachment
// folder in a scratch folder, small grey scans.
class BelegDlg : public ::testing::Test {
protected:
    BelegDlg()
        : m_dir(test_support::scratch("beleg_" + testName())), m_backend(m_dir / "sane"),
          m_hives("beleg_hives_" + testName()) {
        // The attachment folder has to exist beforehand: storing the working copy into a folder
        // that is not there fails, as AFailingCopyOnOkKeepsTheDialogAndThePages shows. TmpDir, in
        // contrast, is only named in the profile here and not created.
        fs::create_directories(m_dir / "anlagen");
        EXPECT_TRUE(m_app.WriteProfileString("RZAnlagen", "TmpDir", (m_dir / "TmpDir").string()));
        for (auto [key, value] :
             {std::pair{"XRESOLUTION", 10}, {"YRESOLUTION", 10}, {"PIXELTYPE", 1}, {"COLOR_RESOLUTION", 0}})
            EXPECT_TRUE(m_app.WriteProfileInt("Scanner", key, value));
        // These three entries are written out even though they switch things off. An empty entry
        // counts as not present and brings up a message, which would upset the tests that compare
        // the full list of prompts.
        EXPECT_TRUE(m_app.WriteProfileString("Scanner", "MEDIANFILTER", "false"));
        EXPECT_TRUE(m_app.WriteProfileString("Scanner", "SHOW_USER_INTERFACE", "FALSE"));
        EXPECT_TRUE(m_app.WriteProfileString("Scanner", "SELECTSOURCE", "FALSE"));
        // The record points to an image that does not exist yet. That suits a new scan (mode 2);
        // tests that open an earlier image (mode 1) write one first with schreibeBild.
        m_record.m_bildPfad = bildPfad().string();
        m_record.m_beleg = 1;
    }

    fs::path bildPfad() const { return m_dir / "anlagen" / "00030001.tif"; }
    // The working copy takes the file name of the record's image with the extension replaced:
    // 00030001.tif is edited as 00030001.tmp.
    fs::path arbeitskopie() const { return m_dir / "TmpDir" / "00030001.tmp"; }

    // An image of pages with these grey values.
    static void schreibeBild(const fs::path& p, std::vector<std::uint8_t> grau, int w = 8, int h = 6) {
        // One page results per grey value, in the given order: {10, 20} makes a two-page file
        // whose pages hold 8 x 6 = 48 bytes at the default size. gray8 takes one byte per pixel,
        // so width times height is the whole buffer.
        std::vector<platform::PageImage> seiten;
        for (std::uint8_t g : grau) {
            platform::PageImage s;
            s.width = w;
            s.height = h;
            s.format = platform::PixelFormat::gray8;
            s.pixels.assign(std::size_t(w) * std::size_t(h), g);
            seiten.push_back(s);
        }
        platform::tiff_write_pages(p, seiten);
    }

    // Calls OnInitDialog and show itself instead of DoModal, so control stays with the test, which
    // can click while the dialog is open. The dialog edits m_record in place, and destroying the
    // returned pointer deletes the working copy, so files under TmpDir must be checked before
    // that.
    std::unique_ptr<CBelegDlg> oeffne(int modus, const CBelegDlg::PartnerLabore* labore = nullptr) {
        auto d = std::make_unique<CBelegDlg>(&m_record, modus, labore);
        d->OnInitDialog();
        d->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(d.get()));
        return d;
    }

    // The lookup goes by object name and widget type, so the names set in the dialog are a
    // contract with these tests. Renaming a control, or changing its class to one that is not a T,
    // makes the lookup return null and the test fail with the name.
    template <class T> static T* kind(CBelegDlg& d, const char* name) {
        T* w = d.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // As a click of the user: nothing happens on a disabled button.
    static void klick(CBelegDlg& d, const char* name) { kind<QAbstractButton>(d, name)->click(); }

    // The order of the members matters: m_backend is built from m_dir, and m_hives has to stand
    // before m_app writes to the profile. Destruction runs the other way round, so the application
    // object goes before its hives.
    fs::path m_dir;
    fixtures::SaneTestBackend m_backend;
    TestHives m_hives;
    CClientApp m_app;
    AnlageRecord m_record;
};

} // namespace

TEST_F(BelegDlg, ScansANewAttachmentAndStoresItOnOk) {
    platform::ScriptedPrompts prompts;
    auto d = oeffne(2);
    EXPECT_EQ(d->windowTitle(), "Beleg");
    EXPECT_FALSE(kind<QPushButton>(*d, "ok")->isEnabled()); // receipt ticked, nothing scanned
    EXPECT_EQ(kind<QPushButton>(*d, "scan")->text(), "Erste Seite scannen");

    klick(*d, "scan");
    // The second click appends instead of replacing: the first page came from "Erste Seite
    // scannen", this one becomes page 2 and is shown, and the button then offers page 3.
    klick(*d, "scan");
    ASSERT_TRUE(d->ScanWindow()->IsLoaded()) << ::testing::PrintToString(prompts.texts());
    EXPECT_EQ(kind<QLabel>(*d, "seite")->text(), "Seite 2 von 2");
    EXPECT_EQ(kind<QPushButton>(*d, "scan")->text(), "Folgeseite 3 scannen");
    EXPECT_EQ(kind<QPushButton>(*d, "seiteLoeschen")->text(), "Angezeigte Seite 2 löschen");
    EXPECT_TRUE(kind<QLabel>(*d, "zoom")->text().startsWith("Zoom "));
    EXPECT_EQ(d->windowTitle(), "Beleg - [00030001.tif]");
    EXPECT_EQ(d->WorkingCopy(), arbeitskopie().string());
    EXPECT_EQ(platform::tiff_page_count(arbeitskopie()), 2);
    EXPECT_FALSE(fs::exists(bildPfad())); // the record's image changes only on OK

    klick(*d, "zurueck");
    EXPECT_EQ(kind<QLabel>(*d, "seite")->text(), "Seite 1 von 2");
    EXPECT_FALSE(kind<QPushButton>(*d, "zurueck")->isEnabled());
    EXPECT_TRUE(kind<QPushButton>(*d, "vor")->isEnabled());

    klick(*d, "ok");
    EXPECT_EQ(d->result(), QDialog::Accepted);
    EXPECT_TRUE(prompts.texts().empty()) << ::testing::PrintToString(prompts.texts());
    EXPECT_EQ(m_record.m_beleg, 1);
    EXPECT_EQ(platform::tiff_page_count(bildPfad()), 2);
    // Scanning also records the name of the source used in the profile, although no source was
    // chosen by hand in this test.
    EXPECT_EQ(m_app.GetProfileString("Scanner", "TwnSourceName"), "test:0");
    d.reset();
    EXPECT_FALSE(fs::exists(arbeitskopie())); // the working copy goes with the dialog
}

TEST_F(BelegDlg, AFailingCopyOnOkKeepsTheDialogAndThePages) {
    // The folder "fehlt" does not exist, so scanning into the working copy succeeds and only the
    // copy to the record's image on OK fails.
    m_record.m_bildPfad = (m_dir / "fehlt" / "00030001.tif").string();
    auto d = oeffne(2);
    klick(*d, "scan");
    klick(*d, "scan");
    // Created after the two scans, so that the list compared below holds nothing but the message
    // of the failed OK.
    platform::ScriptedPrompts prompts;
    klick(*d, "ok");
    EXPECT_EQ(prompts.texts(), std::vector<std::string>{"Fehler beim kopieren der Temporären Datei."});
    EXPECT_TRUE(d->isVisible());
    EXPECT_NE(d->result(), QDialog::Accepted);
    EXPECT_EQ(platform::tiff_page_count(arbeitskopie()), 2);
    EXPECT_TRUE(d->ScanWindow()->IsLoaded());

    // Once the folder is there, OK stores the pages.
    fs::create_directories(m_dir / "fehlt");
    klick(*d, "ok");
    EXPECT_EQ(d->result(), QDialog::Accepted);
    EXPECT_EQ(platform::tiff_page_count(m_record.m_bildPfad), 2);
}

TEST_F(BelegDlg, WithoutTmpDirItClosesAndWritesNothing) {
    EXPECT_TRUE(m_app.WriteProfileString("RZAnlagen", "TmpDir", ""));
    platform::ScriptedPrompts prompts;
    // Built by hand and not with oeffne, which waits for the window to be exposed; this dialog
    // closes itself right after opening.
    auto d = std::make_unique<CBelegDlg>(&m_record, 1, nullptr);
    d->OnInitDialog();
    d->show();
    EXPECT_EQ(prompts.texts(),
              std::vector<std::string>{"Registrierungseintrag RZAnlagen/TmpDir nicht vorhanden!"});
    EXPECT_TRUE(d->WorkingCopy().empty());
    klick(*d, "scan"); // while the close is on its way
    // The close is carried out by the event loop, so events have to run before the window is gone.
    // The scan clicked in between must have left neither a TmpDir nor an image behind.
    QTest::qWait(50);
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(d->result(), QDialog::Rejected);
    EXPECT_FALSE(fs::exists(m_dir / "TmpDir"));
    EXPECT_FALSE(fs::exists(bildPfad()));
}

// With nothing scanned, a ticked receipt blocks OK. Unticking it is a complete decision by itself:
// OK becomes available, scanning does not, and since no image is loaded there is no question about
// deleting one.
TEST_F(BelegDlg, ClearingTheReceiptEnablesOkWithoutFileWork) {
    platform::ScriptedPrompts prompts;
    auto d = oeffne(2);
    ASSERT_FALSE(kind<QPushButton>(*d, "ok")->isEnabled());
    klick(*d, "beleg");
    EXPECT_TRUE(kind<QPushButton>(*d, "ok")->isEnabled());
    EXPECT_FALSE(kind<QPushButton>(*d, "scan")->isEnabled());
    klick(*d, "ok");
    EXPECT_EQ(d->result(), QDialog::Accepted);
    EXPECT_TRUE(prompts.texts().empty());
    EXPECT_EQ(m_record.m_beleg, 0);
    EXPECT_FALSE(fs::exists(bildPfad()));
    EXPECT_FALSE(fs::exists(arbeitskopie()));
}

TEST_F(BelegDlg, PreselectsThePartnerLab) {
    const CBelegDlg::PartnerLabore eins{{"654321", "Labor Eins"}};
    const CBelegDlg::PartnerLabore zwei{{"111111", "Labor A"}, {"123456", "Labor B"}};
    struct Case {
        const char* name;
        const CBelegDlg::PartnerLabore* labore;
        std::string vertrag;
        int auswahl;
    };
    // Entry 0 of the list is the empty one, so a lab at position i of the vector is entry i + 1.
    // The contract "  123456" matches the second lab once its leading blanks are ignored, hence 2.
    // An empty entry is selected where the choice would be a guess, which forces the user to
    // decide on OK.
    const Case cases[] = {
        {"one lab, no contract: that lab", &eins, "", 1},
        {"two labs, no contract: the empty entry", &zwei, "", 0},
        {"the record's contract, blanks ahead", &zwei, "  123456", 2},
        {"an unknown contract: the empty entry", &zwei, "999999", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_record.m_laborVertragsNr = c.vertrag;
        // The preselection happens while the dialog is initialised, so each contract number needs
        // a dialog of its own.
        auto d = oeffne(2, c.labore);
        QComboBox* labore = kind<QComboBox>(*d, "labore");
        EXPECT_EQ(labore->currentIndex(), c.auswahl);
        EXPECT_EQ(labore->count(), int(c.labore->size()) + 1);
        EXPECT_EQ(labore->itemText(1).toStdString(), (*c.labore)[0].nummer + " " + (*c.labore)[0].name);
        EXPECT_TRUE(kind<QCheckBox>(*d, "partner")->isVisibleTo(d.get()));
    }
    m_record.m_laborVertragsNr.clear();
    auto ohne = oeffne(2);
    // isVisibleTo asks whether the control would show if the dialog did, so the result depends on
    // the control's own hidden state and not on the window being on screen.
    EXPECT_FALSE(kind<QCheckBox>(*ohne, "partner")->isVisibleTo(ohne.get()));
    EXPECT_FALSE(kind<QComboBox>(*ohne, "labore")->isVisibleTo(ohne.get()));
}

TEST_F(BelegDlg, OkChecksThePartnerBillingInOrder) {
    schreibeBild(bildPfad(), {200});
    m_record.m_partner = 1;
    // The amount is kept in cents: 12345 is shown as 123,45 EUR.
    m_record.m_betrag = 12345;
    m_record.m_patient = "Muster Hans";
    const CBelegDlg::PartnerLabore zwei{{"111111", "Labor A"}, {"123456", "Labor B"}};
    auto d = oeffne(1, &zwei);
    EXPECT_EQ(kind<QLabel>(*d, "betrag")->text(), "123,45 EUR");
    EXPECT_EQ(kind<QLabel>(*d, "name")->text(), "Muster Hans");
    ASSERT_TRUE(d->ScanWindow()->IsLoaded());

    platform::ScriptedPrompts prompts;
    std::size_t gezeigt = 0;
    // Raising the counter by one for each click demands exactly one new message per OK: the checks
    // stop at the first failure instead of listing everything that is wrong. The ASSERT leaves
    // only this lambda, so the remaining steps still run.
    auto pruefe = [&](const std::string& erwartet, PromptIcon icon) {
        klick(*d, "ok");
        ASSERT_EQ(prompts.texts().size(), ++gezeigt);
        EXPECT_EQ(prompts.texts().back(), erwartet);
        EXPECT_EQ(prompts.shown().back().icon, icon);
        EXPECT_TRUE(d->isVisible());
    };
    // Two labs and no contract in the record leave the empty entry selected, so the lab is the
    // first thing asked for. Each step below then supplies just what the previous message wanted,
    // which brings the next check to light.
    pruefe("Bitte wählen Sie eine Vertragsnummer bzw. Ihr Partnerlabor aus.", PromptIcon::information);
    kind<QComboBox>(*d, "labore")->setCurrentIndex(2);
    pruefe("Bitte geben Sie die Rechnungsnummer an.", PromptIcon::information);
    kind<QLineEdit>(*d, "laborRechnungsNr")->setText("LR-77");
    pruefe("Bitte geben Sie das Datum an.", PromptIcon::information);
    kind<QLineEdit>(*d, "laborDatum")->setText("31.12.2002");
    pruefe("Das angegebene Jahr ist ungültig.", PromptIcon::warning);
    kind<QLineEdit>(*d, "laborDatum")->setText("05.03.2015");
    klick(*d, "ok");
    EXPECT_EQ(prompts.texts().size(), gezeigt) << ::testing::PrintToString(prompts.texts());
    EXPECT_EQ(d->result(), QDialog::Accepted);
    EXPECT_EQ(m_record.m_laborVertragsNr, "123456");
    EXPECT_EQ(m_record.m_laborRechnungsNr, "LR-77");
    EXPECT_EQ(m_record.m_laborRechnungsDatum, lokal(2015, 3, 5));
    EXPECT_EQ(m_record.m_partner, 1);
    EXPECT_EQ(m_record.m_beleg, 1);
}

TEST(BelegDatum, TheChecksOfTheLabInvoiceDate) {
    // One o'clock in the morning of 15 June 2026. Midnight of that day is already an hour past,
    // while midnight of the 16th is 23 hours ahead, so the two cases sit on either side of the
    // limit for future dates.
    const std::time_t jetzt = lokal(2026, 6, 15) + 3600;
    // A present beyond 2038 is needed to reach the year limit: seen from 2026, 01.01.2038 would
    // also lie in the future, and the test could not tell the two checks apart.
    const std::time_t nach2038 = lokal(2040, 1, 1);
    struct Case {
        std::string text;
        std::time_t now;
        std::optional<std::string> meldung;
    };
    const Case cases[] = {
        {"", jetzt, "Bitte geben Sie das Datum an."},
        {"5.3.20x", jetzt, "Bitte geben Sie das Datum im Format TT.MM.JJJJ an."},
        {"31.02.2015", jetzt, "Bitte geben Sie das Datum im Format TT.MM.JJJJ an."},
        {"31.12.2002", jetzt, "Das angegebene Jahr ist ungültig."},
        {"01.01.2003", jetzt, std::nullopt},
        {"15.06.2026", jetzt, std::nullopt}, // today
        {"16.06.2026", jetzt, "Das angegebene Rechnungsdatum liegt in der Zukunft."},
        {"01.01.2038", nach2038, "Bitte geben Sie ein gültiges Jahr vor 2038 ein."},
        {"31.12.2037", nach2038, std::nullopt},
        {"05.03.15", jetzt, std::nullopt}, // two-digit years as the German locale reads them
    };
    for (const Case& c : cases) {
        const auto m = beleg::PruefeLaborDatum(c.text, c.now);
        EXPECT_EQ(m ? std::optional<std::string>(m->text) : std::nullopt, c.meldung) << c.text;
    }
    const auto t = beleg::LeseDatum("05.03.15");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->tm_year + 1900, 2015);
}

TEST_F(BelegDlg, ClearingTheReceiptOfALoadedImageAsksBeforeDeleting) {
    for (PromptAnswer antwort : {PromptAnswer::no, PromptAnswer::yes}) {
        SCOPED_TRACE(antwort == PromptAnswer::yes ? "yes" : "no");
        // Image and flags are set up anew in each pass, because OK clears both flags in the record
        // and the answer yes deletes the image.
        schreibeBild(bildPfad(), {10, 20});
        m_record.m_beleg = 1;
        m_record.m_partner = 1;
        auto d = oeffne(1);
        ASSERT_TRUE(d->ScanWindow()->IsLoaded());
        klick(*d, "beleg");
        platform::ScriptedPrompts prompts({antwort});
        klick(*d, "ok");
        ASSERT_EQ(prompts.shown().size(), 1u);
        EXPECT_EQ(prompts.shown()[0].buttons, platform::PromptButtons::yes_no);
        // The flags are cleared whichever way the question is answered. After a no the dialog
        // stays open with its files untouched, but the record already says that there is no
        // receipt.
        EXPECT_EQ(m_record.m_beleg, 0);
        EXPECT_EQ(m_record.m_partner, 0);
        if (antwort == PromptAnswer::no) {
            EXPECT_TRUE(d->isVisible());
            EXPECT_TRUE(fs::exists(bildPfad()));
            EXPECT_TRUE(fs::exists(arbeitskopie()));
        } else {
            EXPECT_EQ(d->result(), QDialog::Accepted);
            EXPECT_FALSE(fs::exists(bildPfad()));
            EXPECT_FALSE(fs::exists(arbeitskopie()));
        }
    }
}

TEST_F(BelegDlg, CancelAfterScanningStillWritesThePages) {
    auto d = oeffne(2);
    klick(*d, "scan");
    klick(*d, "scan");
    klick(*d, "abbrechen");
    EXPECT_EQ(d->result(), QDialog::Rejected);
    // Cancel rejects the dialog and still stores both pages, so the result code alone does not
    // tell whether the image file has changed.
    EXPECT_EQ(platform::tiff_page_count(bildPfad()), 2);
}

TEST_F(BelegDlg, ADeliveredImageIsShownButNeverWrittenOrDeleted) {
    const fs::path geliefert = m_dir / "lieferung" / "beleg.tif";
    fs::create_directories(geliefert.parent_path());
    schreibeBild(geliefert, {30, 40, 50});
    // Contents and inode are kept together: the bytes show an edit in place, the inode shows a
    // file swapped for an identical one.
    const std::string inhalt = test_support::read_file(geliefert);
    const ino_t vorher = inode(geliefert);
    m_record.m_bildPfad = geliefert.string();
    m_record.m_beleg = 0;
    auto d = oeffne(0);
    ASSERT_TRUE(d->ScanWindow()->IsLoaded());
    EXPECT_EQ(kind<QLabel>(*d, "seite")->text(), "Seite 1 von 3");
    for (const char* versteckt : {"scan", "seiteLoeschen", "beleg", "quelle", "drehen"})
        EXPECT_FALSE(kind<QWidget>(*d, versteckt)->isVisibleTo(d.get())) << versteckt;
    EXPECT_EQ(d->WorkingCopy(), (m_dir / "TmpDir" / "beleg.tmp").string());

    // Should a question about deleting come up, it is answered with yes, and the delivered file
    // has to survive even then.
    platform::ScriptedPrompts prompts({PromptAnswer::yes});
    klick(*d, "ok");
    EXPECT_EQ(d->result(), QDialog::Accepted);
    d.reset();
    EXPECT_EQ(test_support::read_file(geliefert), inhalt);
    EXPECT_EQ(inode(geliefert), vorher);
    EXPECT_FALSE(fs::exists(m_dir / "TmpDir" / "beleg.tmp"));

    // The second round covers the other way out. Cancel writes loaded pages back for a scan, so it
    // has to be shown that it does not do so for a delivered image.
    m_record.m_beleg = 1;
    auto d2 = oeffne(0);
    klick(*d2, "abbrechen");
    EXPECT_EQ(inode(geliefert), vorher);
}

TEST_F(BelegDlg, AMissingImageIsTold) {
    // Has to exist before the dialog opens, since both messages appear during opening: first the
    // one about the record's image, then the one about the working copy that could not be made
    // from it.
    platform::ScriptedPrompts prompts;
    auto d = oeffne(1);
    EXPECT_EQ(prompts.texts(),
              (std::vector<std::string>{"Die Datei \"" + bildPfad().string() + "\"\nwurde nicht gefunden.\n",
                                        "Die temporäre Datei \"" + arbeitskopie().string() +
                                            "\" konnte nicht geladen werden."}));
    EXPECT_FALSE(d->ScanWindow()->IsLoaded());
}

TEST_F(BelegDlg, DeletingPagesAndTheLastPage) {
    schreibeBild(bildPfad(), {10, 20});
    auto d = oeffne(1);
    // The answers are used up in order, one per click: cancel keeps 2 pages, the first ok leaves
    // 1, the second removes the last page and with it the file.
    platform::ScriptedPrompts prompts({PromptAnswer::cancel, PromptAnswer::ok, PromptAnswer::ok});
    klick(*d, "seiteLoeschen"); // cancelled
    EXPECT_EQ(platform::tiff_page_count(arbeitskopie()), 2);
    klick(*d, "seiteLoeschen");
    EXPECT_EQ(platform::tiff_page_count(arbeitskopie()), 1);
    EXPECT_EQ(kind<QLabel>(*d, "seite")->text(), "Seite 1 von 1");
    klick(*d, "seiteLoeschen"); // the only page: the working copy goes
    EXPECT_FALSE(d->ScanWindow()->IsLoaded());
    EXPECT_FALSE(fs::exists(arbeitskopie()));
    EXPECT_EQ(kind<QPushButton>(*d, "scan")->text(), "Erste Seite scannen");
    EXPECT_EQ(prompts.texts(),
              std::vector<std::string>(3, "Möchten Sie die angezeigte Seite wirklich löschen?"));

    // Scanning again starts a new working copy at page 1.
    klick(*d, "scan");
    EXPECT_EQ(kind<QLabel>(*d, "seite")->text(), "Seite 1 von 1");
}

TEST_F(BelegDlg, MissingScannerSettingsAreToldAndTheFilterIsOn) {
    EXPECT_TRUE(m_app.WriteProfileString("Scanner", "MEDIANFILTER", ""));
    EXPECT_TRUE(m_app.WriteProfileString("Scanner", "SHOW_USER_INTERFACE", ""));
    EXPECT_TRUE(m_app.WriteProfileString("Scanner", "SELECTSOURCE", ""));
    platform::ScriptedPrompts prompts;
    auto d = oeffne(2);
    // Only SELECTSOURCE is needed when the dialog opens, for showing or hiding the source button.
    // The other two settings are read when a scan starts, so their messages follow after the click
    // below.
    EXPECT_EQ(prompts.texts(),
              std::vector<std::string>{"Registrierungseintrag Scanner/SELECTSOURCE nicht vorhanden!"});
    EXPECT_FALSE(kind<QPushButton>(*d, "quelle")->isVisibleTo(d.get()));
    klick(*d, "scan");
    EXPECT_EQ(prompts.texts(), (std::vector<std::string>{
                                   "Registrierungseintrag Scanner/SELECTSOURCE nicht vorhanden!",
                                   "Registrierungseintrag Scanner/MEDIANFILTER nicht vorhanden!",
                                   "Registrierungseintrag Scanner/SHOW_USER_INTERFACE nicht vorhanden!"}));
    EXPECT_TRUE(d->ScanWindow()->GetMedianFilter());
    EXPECT_FALSE(d->ScanWindow()->GetShowUserInterface());
    EXPECT_TRUE(d->ScanWindow()->IsLoaded());

    EXPECT_TRUE(m_app.WriteProfileString("Scanner", "SELECTSOURCE", "true"));
    // Whether the source button shows is decided on opening, so the changed profile needs a new
    // dialog.
    auto mitQuelle = oeffne(2);
    EXPECT_TRUE(kind<QPushButton>(*mitQuelle, "quelle")->isVisibleTo(mitQuelle.get()));
}

TEST_F(BelegDlg, ZoomAndRotateFromTheButtons) {
    // Unequal sides make a quarter turn visible in the file: the page is 800 wide before and 600
    // wide after. The size also leaves the zoom steps room to show in the percentage.
    schreibeBild(bildPfad(), {10}, 800, 600);
    auto d = oeffne(1);
    CScanBitmapWindow* w = d->ScanWindow();
    klick(*d, "optimal");
    const int fit = w->GetZoomPercent();
    klick(*d, "plus");
    EXPECT_GT(w->GetZoomPercent(), fit);
    EXPECT_EQ(kind<QLabel>(*d, "zoom")->text(), QString("Zoom %1 %").arg(w->GetZoomPercent()));
    klick(*d, "minus");
    // Two steps down after one step up, so that the zoom ends below the fitted size and not merely
    // back near it.
    klick(*d, "minus");
    EXPECT_LT(w->GetZoomPercent(), fit);
    kind<QPushButton>(*d, "drehen")->show();
    klick(*d, "drehen");
    EXPECT_EQ(platform::tiff_read_page(arbeitskopie(), 0).width, 600);
    EXPECT_EQ(platform::tiff_read_page(bildPfad(), 0).width, 800); // the record's image changes on OK only
}

TEST_F(BelegDlg, NeverSmallerThanItsLeastSize) {
    // A stored size below the least one must not be taken over as it stands.
    EXPECT_TRUE(m_app.WriteProfileInt("SVWindowPos", "cx", 300));
    EXPECT_TRUE(m_app.WriteProfileInt("SVWindowPos", "cy", 200));
    auto d = oeffne(2);
    // At least 810 x 572, or maximised on a work area of 805 pixels' width or less.
    if (d->screen()->availableGeometry().width() <= 805) {
        EXPECT_TRUE(d->windowState() & Qt::WindowMaximized);
    } else {
        EXPECT_GE(d->width(), 810);
        // On a screen lower than 572 pixels the window cannot be asked to be higher than the work
        // area.
        EXPECT_GE(d->height(), std::min(572, d->screen()->availableGeometry().height()));
    }
    klick(*d, "abbrechen"); // closing keeps where the window was
    EXPECT_EQ(m_app.GetProfileInt("SVWindowPos", "cx", 0), d->frameGeometry().width());
    EXPECT_EQ(m_app.GetProfileInt("SVWindowPos", "cy", 0), d->frameGeometry().height());
    // expandedTo takes the larger value per direction: a layout needing 780 x 600 would give 800 x
    // 600. Qt holds resize to this minimum, which is why the 300 x 200 below has no effect.
    EXPECT_EQ(d->minimumSize(), d->layout()->totalMinimumSize().expandedTo(QSize(800, 550)));
    d->resize(300, 200);
    EXPECT_GE(d->width(), 800);
    EXPECT_GE(d->height(), 550);
}

TEST_F(BelegDlg, EveryControlIsWholeAtTheSmallestSize) {
    // At 810 x 572 the page text read "Seite 2" and "Optimale Größe" lost its ends: the least
    // size now comes from what the controls need with this font.
    schreibeBild(bildPfad(), {10, 20});
    auto d = oeffne(1);
    klick(*d, "vor");
    d->resize(d->minimumSize());
    // The layout places the controls while events are handled; without this the widths read below
    // could still be those from before the resize.
    QCoreApplication::processEvents();
    const QLabel* seite = kind<QLabel>(*d, "seite");
    EXPECT_EQ(seite->text(), "Seite 2 von 2");
    EXPECT_GE(seite->width(), seite->fontMetrics().horizontalAdvance(seite->text()));
    const QLabel* zoom = kind<QLabel>(*d, "zoom");
    EXPECT_GE(zoom->width(), zoom->fontMetrics().horizontalAdvance(zoom->text()));
    for (const char* name : {"zurueck", "vor", "optimal", "breite", "minus", "plus", "scan", "seiteLoeschen",
                             "ok", "abbrechen"}) {
        const QPushButton* b = kind<QPushButton>(*d, name);
        // The size hint covers the text together with the button's frame and margins in the
        // current style; the check after it measures the bare text, so a hint that is too small
        // would not hide a cut label.
        EXPECT_GE(b->width(), b->minimumSizeHint().width()) << name;
        EXPECT_GE(b->width(), b->fontMetrics().horizontalAdvance(b->text())) << name;
    }
}

// Delivered attachments as practice software hands them over: a long image, an empty file, a PDF,
// a name without extension, names with blanks and umlauts. Each is shown, or refused with the message
// on its working copy (named after it), quickly; the delivered file and its folder stay as they were.
TEST_F(BelegDlg, DeliveredAttachmentsAsTheyCome) {
    const fs::path lieferung = m_dir / "lieferung";
    fs::create_directories(lieferung);
    // Round brackets matter here: they make 50 elements of value 90, and so 50 pages, whereas
    // braces would make a list of the two values 50 and 90.
    const std::vector<std::uint8_t> fuenfzig(50, 90);
    struct Case {
        const char* name;
        std::string datei;
        std::function<void(const fs::path&)> schreibe;
        std::string seite; // the page label when shown, empty when refused
    } cases[] = {
        {"50 pages", "lang.tif", [&](const fs::path& p) { schreibeBild(p, fuenfzig); }, "Seite 1 von 50"},
        {"empty file", "leer.tif", [](const fs::path& p) { std::ofstream(p).flush(); }, ""},
        {"PDF", "beleg.pdf",
         [](const fs::path& p) {
             std::ofstream(p) << "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\n%%EOF\n";
         },
         ""},
        {"no extension", "beleg",
         [&](const fs::path& p) {
             schreibeBild(p, {10, 20});
         },
         "Seite 1 von 2"},
        {"blanks and umlauts", "Beleg Müller Zürich.tif", [&](const fs::path& p) { schreibeBild(p, {60}); },
         "Seite 1 von 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path geliefert = lieferung / c.datei;
        c.schreibe(geliefert);
        const std::string inhalt = test_support::read_file(geliefert);
        const ino_t vorher = inode(geliefert);
        // The time of the last change adds what contents and inode cannot show: a file rewritten
        // in place with the same bytes.
        const auto zeit = fs::last_write_time(geliefert);
        m_record.m_bildPfad = geliefert.string();
        m_record.m_beleg = 0;
        platform::ScriptedPrompts prompts;
        const auto start = std::chrono::steady_clock::now();
        auto d = oeffne(0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        if (c.seite.empty()) {
            EXPECT_FALSE(d->ScanWindow()->IsLoaded());
            // The extension is replaced, or added if there is none, so beleg.pdf is expected as
            // beleg.tmp. The message names this copy and not the delivered file.
            const fs::path kopie = (m_dir / "TmpDir" / geliefert.filename()).replace_extension(".tmp");
            EXPECT_EQ(prompts.texts(), std::vector<std::string>{"Die temporäre Datei \"" + kopie.string() +
                                                                "\" konnte nicht geladen werden."});
        } else {
            EXPECT_TRUE(d->ScanWindow()->IsLoaded());
            EXPECT_EQ(kind<QLabel>(*d, "seite")->text(), QString::fromStdString(c.seite));
            EXPECT_TRUE(prompts.texts().empty());
        }
        klick(*d, "abbrechen");
        d.reset();
        EXPECT_EQ(test_support::read_file(geliefert), inhalt);
        EXPECT_EQ(inode(geliefert), vorher);
        EXPECT_EQ(fs::last_write_time(geliefert), zeit);
        // With the delivered file removed, its folder must be empty; whatever is left was put
        // there by the dialog.
        fs::remove(geliefert);
        EXPECT_TRUE(fs::is_empty(lieferung)); // nothing was put beside it
        // Passes if TmpDir was never made or holds nothing. exists has to come first, because
        // is_empty throws for a path that is not there.
        EXPECT_FALSE(fs::exists(m_dir / "TmpDir") && !fs::is_empty(m_dir / "TmpDir"));
    }
}
