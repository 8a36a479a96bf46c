/*
 * Checks the decisions of the invoice list that need no billing file: column layout, trimming of
 * blanks, and button and reminder texts per file kind. The kind-dependent tests walk a table of
 * cases and use EXPECT, so one failing case does not hide the next.
 */
#include "client/AbrInhaltListe.h"

#include "model/DateiTyp.h"

#include <gtest/gtest.h>

namespace {

TEST(AbrInhaltListe, PlainColumnsByKindAndAmountNote) {
    struct Fall {
        int typ;
        std::string ergText;
        int patientNrBreite;
        std::string betragTitel;
        std::string fussnote;
    };
    // The first two cases differ only in the kind, the first and third only in the amount note, so
    // a failure points to one input.
    const Fall faelle[] = {
        {DATEITYP_QVL, "", 70, "Rech. Betrag", ""},
        {DATEITYP_PAD, "", 0, "Rech. Betrag", ""}, // PAD hides the patient number
        {DATEITYP_QVL, "inkl. MwSt.", 70, "Rech. Betrag*", "* inkl. MwSt."},
    };
    for (const Fall& f : faelle) {
        const abrinhalt::Spalten s = abrinhalt::EinfachSpalten(f.typ, f.ergText);
        SCOPED_TRACE(f.typ);
        EXPECT_EQ(s.m_anzahl, 6);
        EXPECT_EQ(s.m_defs[abrinhalt::SPALTE_PATIENTNR].m_breite, f.patientNrBreite);
        // Pins the crossed order of the two number columns, whose grid positions differ from their
        // logical indexes.
        EXPECT_EQ(s.m_defs[abrinhalt::SPALTE_PATIENTNR].m_gridSpalte, 3);
        EXPECT_EQ(s.m_defs[abrinhalt::SPALTE_RECHNUNGSNR].m_gridSpalte, 2);
        EXPECT_EQ(s.m_defs[abrinhalt::SPALTE_BETRAG].m_titel, f.betragTitel);
        // Width 0 hides the ID column, but it still counts among the six.
        EXPECT_EQ(s.m_defs[abrinhalt::SPALTE_ID].m_breite, 0);
        EXPECT_EQ(s.m_fussnote, f.fussnote);
    }
}

TEST(AbrInhaltListe, TrailingBlanksOnly) {
    EXPECT_EQ(abrinhalt::OhneEndBlanks("  a b  "), "  a b");
    // Nothing but blanks takes the npos branch, as does the empty text below; the first case shows
    // that leading and inner blanks stay.
    EXPECT_EQ(abrinhalt::OhneEndBlanks("   "), "");
    EXPECT_EQ(abrinhalt::OhneEndBlanks(""), "");
}

} // namespace

namespace {

TEST(AbrInhaltListe, ContentListButtonAndAttachmentReminderByKind) {
    // Spelled out here rather than taken from the code, so a change of wording fails the test.
    const std::string scan =
        "In dieser Datei werden Laborleistungen abgerechnet.\nBitte fügen Sie vor dem Versand die "
        "entsprechenden Belege hinzu.";
    const std::string partner =
        "Bitte geben Sie vor dem Versand die notwendigen Informationen\nzur Partnerabrechnung an.";
    struct Fall {
        int typ;
        std::string button;
        bool sichtbar;
        std::string ohnePartner, mitPartner;
    };
    // DATEITYP_INI stands for kinds no switch names: its button is hidden by the empty text alone,
    // while CHZ and CHA are also excluded by name.
    const Fall faelle[] = {
        {DATEITYP_DDS02, "Dateiinhalt", true, scan,
         scan + "\nbzw. geben Sie die notwendigen Informationen zur Partnerabrechnung an."},
        {DATEITYP_DDS03, "Dateiinhalt", true, "", partner},
        {DATEITYP_DDS03_ANLAGE, "Dateiinhalt", true, "", partner},
        {DATEITYP_QVL, "Dateiinhalt", true, "", ""},
        {DATEITYP_PAD, "Dateiinhalt", true, "", ""},
        {DATEITYP_CHZ, "", false, "", ""},
        {DATEITYP_CHA, "", false, "", ""},
        {DATEITYP_INI, "", false, "", ""},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.typ);
        EXPECT_EQ(abrinhalt::ListeButtonText(f.typ), f.button);
        EXPECT_EQ(abrinhalt::ListeButtonSichtbar(f.typ), f.sichtbar);
        EXPECT_EQ(abrinhalt::AnlagenHinweis(f.typ, false), f.ohnePartner);
        EXPECT_EQ(abrinhalt::AnlagenHinweis(f.typ, true), f.mitPartner);
    }
}

} // namespace
