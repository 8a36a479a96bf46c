/*
 * Opens real message boxes inside the test process and checks what a user would read in them:
 * button texts, line breaks and the cut of long texts. An open box blocks its caller in a nested
 * event loop, so a zero-delay timer is queued first; it fires inside that loop, finds the box as
 * the active modal widget, examines it and closes it. Expected texts come in pairs, German and
 * French, one for each edition. The translator and the prompt handler are process-wide, so the
 * tests that change them put them back.
 */
#include "client/QtBridge.h"

#include "app/CClientApp.h"
#include "app/Edition.h"
#include "platform/test_hives.h"
#include "platform/test_edition.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Shows one prompt through the program's message boxes; inspect sees the box before it is closed.
platform::PromptAnswer show(const platform::Prompt& p, const std::function<void(QMessageBox&)>& inspect) {
    // Queued before the box opens, because show_message_box returns only after the box is closed.
    // The callback runs within that call, so the references it captures are still valid.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        inspect(*box);
        // The callers in these tests ignore the answer, so one code closes the box whatever
        // buttons it has.
        box->done(QMessageBox::Cancel);
    });
    return qtbridge::show_message_box(p);
}

// The texts of the box's buttons, sorted and joined by "|".
std::string button_texts(QMessageBox& box) {
    QStringList out;
    for (QAbstractButton* b : box.buttons())
        out << b->text();
    // Sorted because the order of the buttons is not what is tested; the "&" of a mnemonic stays
    // in the text and takes part in the sorting.
    out.sort();
    return out.join('|').toStdString();
}

} // namespace

TEST(QtBridge, ToolkitTextsInTheEditionsLanguage) {
    std::unique_ptr<QTranslator> texte = qtbridge::install_qt_translations(edition::current().uiLanguage);
    ASSERT_NE(texte, nullptr) << "Qt's catalogue of the edition's language is missing (package "
                                 "qt6-translations-l10n)";
    struct Case {
        platform::PromptButtons buttons;
        const char* expected;
    } cases[] = {
        {platform::PromptButtons::retry_cancel, je_ausgabe("Abbrechen|Wiederholen", "Annuler|Réessayer")},
        {platform::PromptButtons::yes_no, je_ausgabe("&Ja|&Nein", "&Non|&Oui")},
    };
    for (const auto& c : cases) {
        std::string shown;
        show({"Nochmals?", "tarnovel", platform::PromptIcon::question, c.buttons},
             [&](QMessageBox& box) { shown = button_texts(box); });
        EXPECT_EQ(shown, c.expected);
    }
    // The menu of a text field.
    QLineEdit feld;
    std::unique_ptr<QMenu> menu(feld.createStandardContextMenu());
    QStringList eintraege;
    for (QAction* a : menu->actions())
        eintraege << a->text();
    // Only a part of the joined texts is compared, since an entry can carry a mnemonic or a
    // shortcut beside its word.
    EXPECT_TRUE(eintraege.join('|').contains(QString::fromUtf8(je_ausgabe("Rückgängig", "&Annuler"))))
        << eintraege.join('|').toStdString();

    texte.reset(); // back to the toolkit's English for the other tests
    std::string englisch;
    show({"Nochmals?", "tarnovel", platform::PromptIcon::question, platform::PromptButtons::yes_no},
         [&](QMessageBox& box) { englisch = button_texts(box); });
    EXPECT_EQ(englisch, "&No|&Yes");
}

TEST(QtBridge, FirstRunHintKeepsItsOwnLineBreaks) {
    TestHives hives("qt_first_run");
    CClientApp app;
    // Setting an empty handler is how the current one is obtained: install_prompt_handler does not
    // return what it replaces.
    platform::PromptHandler vorher = platform::set_prompt_handler({});
    qtbridge::install_prompt_handler();
    QString text;
    // Stays -1 when the callback never gets as far as measuring, so the final check for 0 fails
    // then too.
    int zuBreit = -1;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        ASSERT_NE(label, nullptr);
        text = label->text();
        // Every line of the hint fits the label as it stands: none is broken a second time.
        zuBreit = 0;
        for (const QString& zeile : text.split('\n'))
            if (label->fontMetrics().horizontalAdvance(zeile) > label->contentsRect().width())
                ++zuBreit;
        box->done(QMessageBox::Ok);
    });
    // The prompt comes up on this thread, so the call waits in the box until the callback above
    // closes it.
    EXPECT_TRUE(app.EnsureConnection()); // no login yet: the hint comes first
    platform::set_prompt_handler(vorher);
    EXPECT_TRUE(text.startsWith(
        QString::fromUtf8(je_ausgabe("Wichtiger Hinweis zur Verwendung des tarnovel-Abrechnungsmoduls:\n\n",
                                     "Information importante en rapport avec l’utilisation du module de "
                                     "facturation tarnovel:\n\n"))));
    EXPECT_EQ(zuBreit, 0);
}

TEST(QtBridge, MessageBoxesShowTheBeginningOfLongTextsMarkedAsCut) {
    const QString mark = QString::fromUtf8(je_ausgabe("\n[… gekürzt]", "\n[… abrégé]"));
    const std::string huge(16u * 1024u * 1024u, 'x'); // a server's answer without a line feed
    std::string lines;
    for (int i = 0; i < 1000; ++i)
        lines += "Zeile\n";
    // "ü" is two bytes and one character; "𝄞" four bytes and two UTF-16 units.
    const struct {
        const char* what;
        std::string text;
        // The 1000 lines are cut at the 60th line feed, at index 59 * 6 + 5 = 359. The umlauts
        // make 3999 + 2 = 4001 characters, so just the last one goes. The clef also makes 4001
        // units, but a cut at 4000 would split its pair, so it moves back to 3999.
        qsizetype keptChars; // -1: shown whole
    } faelle[] = {
        {"short", "Die Abrechnung wurde übertragen.", -1},
        {"exactly the limit", std::string(qtbridge::kMaxShownChars, 'y'), -1},
        {"16 MiB on one line", huge, static_cast<qsizetype>(qtbridge::kMaxShownChars)},
        {"1000 lines", lines, 59 * 6 + 5},
        {"umlauts", std::string(qtbridge::kMaxShownChars - 1, 'a') + "\xC3\xBC\xC3\xBC",
         static_cast<qsizetype>(qtbridge::kMaxShownChars)},
        {"surrogate pair at the cut", std::string(qtbridge::kMaxShownChars - 1, 'a') + "\xF0\x9D\x84\x9E",
         static_cast<qsizetype>(qtbridge::kMaxShownChars - 1)},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.what);
        const QString shown = qtbridge::shown_part(f.text);
        if (f.keptChars < 0) {
            EXPECT_EQ(shown, QString::fromStdString(f.text));
            continue;
        }
        // Fatal on failure, because the length check below subtracts the mark.
        ASSERT_TRUE(shown.endsWith(mark)) << shown.right(30).toStdString();
        EXPECT_EQ(shown.size() - mark.size(), f.keptChars);
        EXPECT_EQ(shown.left(f.keptChars), QString::fromStdString(f.text).left(f.keptChars));
    }
    // The box of the huge answer opens at once.
    QElapsedTimer uhr;
    uhr.start();
    QString text;
    show({huge, "tarnovel", platform::PromptIcon::information, platform::PromptButtons::ok},
         [&](QMessageBox& box) { text = box.text(); });
    // A loose bound: it tells laying out 4000 characters from laying out 16 million, and is no
    // measure of speed.
    EXPECT_LT(uhr.elapsed(), 3000);
    EXPECT_TRUE(text.endsWith(mark));
    EXPECT_LE(text.size(), static_cast<qsizetype>(qtbridge::kMaxShownChars) + mark.size());
}
