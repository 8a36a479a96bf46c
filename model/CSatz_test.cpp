#include "model/CSatz.h"

#include "model/CAbrechnungsDatei.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <stdexcept>
#include <type_traits>

namespace {

// A billing file that only carries a body length.
class LaengenDatei : public CAbrechnungsDatei {
public:
    explicit LaengenDatei(std::int32_t nutz) { m_nutzLaenge = nutz; }
    std::string GetFormatName() override { return "TEST"; }
    bool IsVersionSupported() override { return true; }
    bool CheckAll(bool) override { return true; }
    bool CheckGesamtbetrag(std::int32_t&) override { return true; }
    bool LoadAll() override { return true; }
    int GetMinderungsStatistik(CZiffernChecks*, std::string&, COstabschlagTabelle*) override { return 2; }
    int GetKundenNr() override { return 0; }
    int GetStapelNr() override { return 0; }
    const char* GetSollSchnittstelle() override { return ""; }
    const char* GetSollVersion() override { return ""; }
    CRechnung* GetRechnung(int) override { return nullptr; }
    CSatz* GetSatz(int) override { return nullptr; }
    void InitMembers() override {}
    int PrepareFile() override { return 0; }
    const char* ReadSatz(int) override { return nullptr; }
};

// Record types of a made-up format; each has its own class-wide layout.
struct Satz0100 : CSatzTyp<Satz0100> {
    Satz0100(int index, CAbrechnungsDatei* datei = nullptr) : CSatzTyp(index, index + 1, 0x0100, datei) {}
};
struct Satz0200 : CSatzTyp<Satz0200> {
    Satz0200(int index, CAbrechnungsDatei* datei = nullptr) : CSatzTyp(index, index + 1, 0x0200, datei) {}
};
struct Satz0390 : CSatzTyp<Satz0390> { // never gets a layout
    Satz0390(CAbrechnungsDatei* datei = nullptr) : CSatzTyp(0, 1, 0x0390, datei) {}
};
struct SatzBroken : CSatzTyp<SatzBroken> {
    SatzBroken() : CSatzTyp(0, 1, 0x0700, nullptr) {}
};
struct SatzAny : CSatzTyp<SatzAny> {
    explicit SatzAny(std::int32_t typ) : CSatzTyp(7, 8, typ, nullptr) {}
};
struct SatzFeld : CSatzTyp<SatzFeld> { // one field, relaid for every case
    SatzFeld() : CSatzTyp(0, 1, 0x0500, nullptr) {}
};
// A record type whose tables are filled directly, never through SetFeldLaengen, so that its
// first access runs the layout check.
struct SatzUngeprueft : CSatz {
    SatzUngeprueft(CAbrechnungsDatei* datei, std::initializer_list<std::int32_t> laengen, const char* typen)
        : CSatz(0, 1, 0x0600, datei) {
        m_satzartText = "0600";
        std::copy(laengen.begin(), laengen.end(), m_layout.m_laengen.begin());
        m_layout.SetFeldTypen(typen);
    }
    std::string GetFeld(int i) const override { return GetFeldNachLayout(m_layout, i); }
    bool CheckFelder(int& feld, std::string& inhalt, char& typ) const override {
        return CheckFelderNachLayout(m_layout, feld, inhalt, typ);
    }
    mutable CSatzLayout m_layout;
};

} // namespace

TEST(CSatz, TypeGivenInHexadecimalDigits) {
    struct Case {
        std::int32_t hex;
        std::int32_t satzart;
        const char* text;
    } cases[] = {{0x0100, 100, "0100"},
                 {0x0990, 990, "0990"},
                 {0x0000, 0, "0000"},
                 {0x0010, 10, "0010"},
                 {0x2828, 2828, "2828"},
                 {0x12345, 12345, "12345"},
                 // A letter digit ends the number, as reading the digits as text does.
                 {0x01A0, 1, "01a0"},
                 {-1, 0, "ffffffff"}};
    for (const auto& c : cases) {
        auto satz = std::make_unique<SatzAny>(c.hex);
        EXPECT_EQ(satz->m_satzart, c.satzart) << c.text;
        EXPECT_EQ(satz->m_satzartText, c.text);
        EXPECT_EQ(satz->m_satzIndex, 7);
        EXPECT_EQ(satz->m_laufendeNr, 8);
        EXPECT_EQ(satz->m_markiert, 0);
        EXPECT_EQ(satz->m_kennzWert, 0);
    }
}

TEST(CSatz, LayoutCheck) {
    LaengenDatei datei(30);
    struct Case {
        std::initializer_list<std::int32_t> laengen;
        const char* typen;
        int nutz;
        bool ok;
    } cases[] = {
        {{10, 20, 0}, "AX", 30, true},
        {{10, 20, 0}, "N-", 30, true},
        {{10, 20, 0}, "AX", 0, true},   // 0 takes the owner file's body length
        {{10, 20, 0}, "XA", 30, false}, // last letter neither X nor -
        {{10, 20, 0}, "AX", 31, false},
        {{10, 20, 0}, "ZX", 30, false}, // Z belongs to layouts set as they are, never to this check
        {{10, 20, 0}, "A", 30, false},  // a letter missing
        {{30, 0}, "X", 30, true},
        {{0}, "", 0, false}, // no fields: nothing to read by
    };
    for (const auto& c : cases) {
        CSatzLayout layout;
        std::copy(c.laengen.begin(), c.laengen.end(), layout.m_laengen.begin());
        layout.SetFeldTypen(c.typen);
        EXPECT_EQ(CSatz::CheckSatzLayout("0100", c.nutz, layout, &datei), c.ok) << c.typen << " " << c.nutz;
    }
    CSatzLayout layout;
    layout.m_laengen[0] = 10;
    layout.m_laengen[1] = 20;
    layout.SetFeldTypen("AX");
    ASSERT_TRUE(CSatz::CheckSatzLayout("0100", 30, layout, nullptr));
    EXPECT_EQ(layout.m_anzahl, 2);
    EXPECT_EQ(layout.m_offsets[1], 10);
    EXPECT_EQ(layout.m_offsets[2], 30);
}

TEST(CSatz, FieldsByTheClassLayout) {
    Satz0100::SetFeldLaengen({4, 3, 5, 0});
    Satz0100::SetFeldTypen("NA-");
    Satz0100 satz(0);
    satz.m_daten = "0012abcVWXYZ";
    EXPECT_EQ(satz.GetFeld(0), "0012");
    EXPECT_EQ(satz.GetFeld(1), "abc");
    EXPECT_EQ(satz.GetFeld(2), "VWXYZ");
    EXPECT_EQ(satz.GetFeld(3), "-/-"); // index equal to the field count
    EXPECT_EQ(satz.GetFeld(-1), "-/-");

    satz.m_daten = "0012abcVW"; // the body ends inside field 2
    EXPECT_EQ(satz.GetFeld(1), "abc");
    EXPECT_EQ(satz.GetFeld(2), "^^^Feldl\xE4ngen oder -zeichenfehler ^^^}");
}

TEST(CSatz, LayoutIsSharedByTheClassAndTheLastSettingWins) {
    Satz0100::SetFeldLaengen({2, 2});
    Satz0100::SetFeldTypen("AA");
    Satz0200::SetFeldLaengen({1, 3});
    Satz0200::SetFeldTypen("A-");
    Satz0100 a(0), b(1);
    Satz0200 c(2);
    a.m_daten = b.m_daten = c.m_daten = "abcd";
    EXPECT_EQ(a.GetFeld(1), "cd");
    EXPECT_EQ(c.GetFeld(1), "bcd");
    Satz0100::SetFeldLaengen({3, 1, 0});
    EXPECT_EQ(b.GetFeld(0), "abc"); // existing records read by the new layout too
    EXPECT_EQ(c.GetFeld(0), "a");   // other types keep theirs
}

TEST(CSatz, LayoutsSetAsTheyAreAreUsedUnchecked) {
    // A layout that ends short of the body and one whose last letter is A are both valid settings.
    LaengenDatei datei(10);
    Satz0100::SetFeldLaengen({3, 4, 0});
    Satz0100::SetFeldTypen("NA");
    Satz0100 satz(0, &datei);
    satz.m_daten = "123abcdXYZ";
    int feld = -1;
    std::string inhalt;
    char typ = 0;
    EXPECT_TRUE(satz.CheckFelder(feld, inhalt, typ));
    EXPECT_EQ(satz.GetFeld(1), "abcd");
    EXPECT_EQ(satz.GetFeld(2), "-/-"); // the last three characters belong to no field
}

TEST(CSatz, TypeWithoutLayoutIsRefusedWithItsQuotedCode) {
    LaengenDatei datei(113);
    Satz0390 satz(&datei);
    satz.m_daten = std::string(113, '0');
    try {
        satz.GetFeld(1);
        FAIL() << "no error";
    } catch (const CSatzLayoutException& e) {
        EXPECT_STREQ(e.what(), "\"0390\"");
        EXPECT_EQ(e.m_satzart, "0390");
    }
    int feld = 0;
    std::string inhalt;
    char typ = 0;
    EXPECT_THROW(satz.CheckFelder(feld, inhalt, typ), std::exception); // callers may catch it generally

    // Broken settings leave no layout either.
    SatzBroken broken;
    broken.m_daten = "abc";
    SatzBroken::SetFeldLaengen({1, -1, 0});
    SatzBroken::SetFeldTypen("AA");
    EXPECT_THROW(broken.GetFeld(0), CSatzLayoutException);
    std::initializer_list<std::int32_t> zuViele = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                                   1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    SatzBroken::SetFeldLaengen(zuViele);
    EXPECT_THROW(broken.GetFeld(0), CSatzLayoutException);
    SatzBroken::SetFeldLaengen({1, 2, 0});
    EXPECT_EQ(broken.GetFeld(1), "bc");
}

TEST(CSatz, LayoutThatFailedItsCheckIsNeverUsed) {
    LaengenDatei datei(30);
    struct Case {
        std::initializer_list<std::int32_t> laengen;
        const char* typen;
    } cases[] = {
        {{10, 21, 0}, "AX"}, // lengths miss the body length
        {{10, 20, 0}, "XA"}, // last letter neither X nor -
        {{10, 20, 0}, "A"},  // a letter missing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typen);
        SatzUngeprueft satz(&datei, c.laengen, c.typen);
        satz.m_daten = std::string(30, 'x');
        int feld = 0;
        std::string inhalt;
        char typ = 0;
        for (int zugriff = 0; zugriff < 3; ++zugriff) {
            EXPECT_THROW(satz.GetFeld(0), CSatzLayoutException) << zugriff;
            EXPECT_THROW(satz.CheckFelder(feld, inhalt, typ), CSatzLayoutException) << zugriff;
        }
        EXPECT_FALSE(satz.m_layout.IsGesetzt());
    }
    // The same tables pass once the body length fits, and are then used.
    SatzUngeprueft passend(&datei, {10, 20, 0}, "AX");
    passend.m_daten = std::string(10, 'a') + std::string(20, ' ');
    EXPECT_EQ(passend.GetFeld(0), std::string(10, 'a'));
    EXPECT_TRUE(passend.m_layout.IsGesetzt());
}

TEST(CSatz, FieldCheckByTypeLetter) {
    struct Case {
        char typ;
        const char* feld;
        bool ok;
        const char* gemeldet; // content reported on failure
    } cases[] = {
        {'D', "20201231", true, ""},
        {'D', "20210101", true, ""}, // current files: years after 2020 pass
        {'D', "20991231", true, ""},
        {'D', "21000101", false, "21000101"},
        {'D', "18900101", true, ""},
        {'D', "18891231", false, "18891231"},
        {'D', "19990230", true, ""}, // no month-length check
        {'D', "19991300", false, "19991300"},
        {'D', "19990100", false, "19990100"},
        {'D', "00000000", true, ""},
        {'D', "        ", true, ""},
        {'D', "1999 231", false, "1999 231"},
        {'2', "311299", true, ""},
        {'2', "001299", false, "001299"},
        {'2', "311399", false, "311399"},
        {'2', "000000", true, ""},
        {'2', "      ", true, ""},
        {'4', "31122099", true, ""},
        {'4', "01012024", true, ""},
        {'4', "01012100", false, "01012100"},
        {'4', "01011889", false, "01011889"},
        {'4', "30021999", true, ""},
        {'4', "00000000", true, ""},
        {'N', "  12", true, ""},
        {'N', "1 2", false, "1 2"},
        {'N', "  1 ", false, "001 "}, // reported with its leading blanks as zeros
        {'N', "##", true, ""},
        {'N', "    ", true, ""},
        {'N', "12a", false, "12a"},
        {'X', "   ", true, ""},
        {'X', " a ", false, " a "},
        {'Z', "\r\n", true, ""},
        {'Z', "  ", true, ""},
        {'Z', "\r ", false, "\r "},
        {'A', "irgendwas", true, ""},
        {'-', "\x01\xff", true, ""},
    };
    for (const auto& c : cases) {
        std::string feld = c.feld;
        SatzFeld::SetFeldLaengen({static_cast<std::int32_t>(feld.size()), 0});
        SatzFeld::SetFeldTypen(std::string(1, c.typ));
        SatzFeld satz;
        satz.m_daten = feld;
        int index = -1;
        std::string inhalt = "unchanged";
        char typ = 0;
        bool ok = satz.CheckFelder(index, inhalt, typ);
        EXPECT_EQ(ok, c.ok) << c.typ << " '" << c.feld << "'";
        if (!c.ok && !ok) {
            EXPECT_EQ(index, 0);
            EXPECT_EQ(typ, c.typ);
            EXPECT_EQ(inhalt, c.gemeldet);
        }
    }
}

TEST(CSatz, CheckFelderStopsAtTheFirstFailingField) {
    Satz0200::SetFeldLaengen({4, 8, 3, 6, 0});
    Satz0200::SetFeldTypen("NDX2");
    Satz0200 satz(0);
    satz.m_daten = "  12202113019x9311299";
    int feld = -1;
    std::string inhalt;
    char typ = 0;
    EXPECT_FALSE(satz.CheckFelder(feld, inhalt, typ));
    EXPECT_EQ(feld, 1);
    EXPECT_EQ(typ, 'D');
    EXPECT_EQ(inhalt, "20211301");

    satz.m_daten = "  1220211231   311299";
    EXPECT_TRUE(satz.CheckFelder(feld, inhalt, typ));

    satz.m_daten = "  1220211231   31"; // short body: the marker fails the date check
    EXPECT_FALSE(satz.CheckFelder(feld, inhalt, typ));
    EXPECT_EQ(feld, 3);
    EXPECT_EQ(inhalt, CSatz::kFeldFehler);
}

TEST(CSatz, PlaceholderBodyFromTheLayout) {
    Satz0100::SetFeldLaengen({4, 1, 3, 2, 8, 6, 8, 5, 0});
    Satz0100::SetFeldTypen("AANXD24-");
    Satz0100 satz(0);
    EXPECT_EQ(satz.m_daten, "(  )(000  1970010101017001011970");
    int feld = -1;
    std::string inhalt;
    char typ = 0;
    EXPECT_TRUE(satz.CheckFelder(feld, inhalt, typ)) << feld << " " << inhalt;
}

TEST(CSatz, FieldPredicates) {
    EXPECT_TRUE(IsZeilenendeFeld(""));
    EXPECT_TRUE(IsZeilenendeFeld("\n\r\n"));
    EXPECT_FALSE(IsZeilenendeFeld("\n "));
    EXPECT_TRUE(IsLeerFeld("   "));
    EXPECT_FALSE(IsLeerFeld(" \t"));
    EXPECT_TRUE(IsNumFeld("0#9"));
    EXPECT_FALSE(IsNumFeld(" 09"));
    EXPECT_FALSE(IsDatumJJJJMMTT("2020123")); // a date of the wrong width
    EXPECT_FALSE(IsDatumTTMMJJ("01012000"));
    EXPECT_FALSE(IsDatumJJJJMMTT(""));
}

TEST(CSatz, DatesByTheirForm) {
    struct Case {
        const char* feld;
        bool jjjjmmtt, ttmmjjjj, ttmmjj;
    };
    const Case cases[] = {
        {"20240229", true, false, false}, {"29022024", false, true, false}, {"311299", false, false, true},
        {"00000000", true, true, true},  {"000000", true, true, true},   {"        ", true, true, true},
        {"      ", true, true, true},     {"18900101", true, false, false}, {"18891231", false, false, false},
        {"20991231", true, false, false}, {"21000101", false, false, false}, {"31122099", false, true, false},
        {"01011889", false, false, false}, {"20241301", false, false, false}, {"20240100", false, false, false},
        {"20240132", false, false, false}, {"32012024", false, false, false}, {"01132024", false, false, false},
        {"2024010 ", false, false, false}, {" 2024010", false, false, false}, {"2024-101", false, false, false},
        {"0000000 ", false, false, false}, {"01019999", false, false, false}, {"99990101", false, false, false},
        {"000101", false, false, false},   {"010100", false, false, true},   {"20240101 ", false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsDatumJJJJMMTT(c.feld), c.jjjjmmtt) << "[" << c.feld << "]";
        EXPECT_EQ(IsDatumTTMMJJJJ(c.feld), c.ttmmjjjj) << "[" << c.feld << "]";
        EXPECT_EQ(IsDatumTTMMJJ(c.feld), c.ttmmjj) << "[" << c.feld << "]";
    }
}

TEST(CSatz, Din66003ToAnsi) {
    std::string text = "M}ller";
    Din66003ToAnsi(text.data(), text.size());
    EXPECT_EQ(text, "M\xFCller");

    std::string alle = "{|}~[\\]abc{";
    Din66003ToAnsi(alle.data(), alle.size() - 1); // only as many bytes as given
    EXPECT_EQ(alle, "\xE4\xF6\xFC\xDF\xC4\xD6\xDC"
                    "abc{");
}

TEST(CSatz, FormatNumFeldAndPadFeld) {
    struct Case {
        const char* text;
        int n;
        const char* ergebnis;
    } cases[] = {
        {"42", 5, "00042"}, {"", 3, "000"},   {"12345", 5, "12345"}, {"123456", 5, "#####"}, // all n filled
        {"  7x", 2, "07"},  {"-5", 3, "###"}, {"9", 1, "9"},         {"10", 1, "#"},
        {"abc", 4, "0000"},
    };
    for (const auto& c : cases) {
        std::string feld = c.text;
        FormatNumFeld(feld, c.n);
        EXPECT_EQ(feld, c.ergebnis) << c.text << " " << c.n;
    }
    std::string kurz = "abc", lang = "abcdef";
    PadFeld(kurz, 5);
    PadFeld(lang, 3);
    EXPECT_EQ(kurz, "abc  ");
    EXPECT_EQ(lang, "abc");
}

namespace {

int g_lebend = 0;

// Counts live records; its destructor runs only when records are destroyed through the base.
struct Zaehler {
    Zaehler() { ++g_lebend; }
    ~Zaehler() { --g_lebend; }
};

struct GezaehlterSatz : CSatzTyp<GezaehlterSatz> {
    GezaehlterSatz(int index, int scheitern) : CSatzTyp(index, index + 1, 0x0300, nullptr) {
        if (index == scheitern)
            throw std::runtime_error("record cannot be built");
    }
    Zaehler m_zaehler;
    std::string m_gross = std::string(1000, 'x');
};

} // namespace

TEST(CSatz, RecordsAreDestroyedThroughTheBaseAndNothingLeaksOnAFailedConstruction) {
    static_assert(std::has_virtual_destructor_v<CSatz>);
    g_lebend = 0;
    {
        CSatzTabelle tabelle;
        EXPECT_THROW(
            {
                for (int i = 0; i < 5; ++i)
                    tabelle.push_back(std::make_unique<GezaehlterSatz>(i, 3));
            },
            std::runtime_error);
        EXPECT_EQ(tabelle.size(), 3u);
        EXPECT_EQ(g_lebend, 3);
    }
    EXPECT_EQ(g_lebend, 0);
}

namespace {

struct SatzGemischt : CSatzTyp<SatzGemischt> { // every letter, relaid per case
    SatzGemischt() : CSatzTyp(0, 1, 0x0600, nullptr) {}
};

struct Pruefung {
    bool ok = false;
    int feld = -1;
    std::string inhalt;
    char typ = 0;
};

} // namespace

TEST(CSatz, PreparedChecksAnswerAsTheRecordDoes) {
    // Bodies of bytes that every letter treats differently, checked by the record itself (field by
    // field through GetFeld) and by the prepared checker, which must agree on result and report.
    struct Layout {
        std::vector<std::int32_t> laengen;
        const char* typen;
        std::size_t laenge;
    };
    const Layout layouts[] = {
        {{8, 3, 1, 4, 6, 8, 2, 5, 3, 0}, "DNNXA24N-", 40}, // ends inside a block
        {{16, 16, 1, 15, 8, 8, 0}, "NXNAND", 64},          // whole blocks
        {{10, 10, 10, 0}, "NXN", 25},                      // the body ends inside a field
        {{4, 4, 0}, "NZ", 8},                              // a letter without fast path
        {{3, 5, 2, 0}, "N", 10},                           // letters end before the fields
        {{90, 90, 44, 0}, "NXN", 224},                     // DDS-RZ body length
        {{5, 27, 0}, "NN", 32},                            // one wide block
        {{8, 1, 7, 4, 8, 1, 7, 1, 7, 1, 7, 1, 7, 40, 4, 9, 0}, "DAANNANANANANAN", 113}, // a service line
    };
    const std::string zeichen = " 0123456789#x\r\n";
    std::mt19937 zufall(4711);
    // Both block widths the processor may take.
    for (const bool breit : {true, false})
    for (const Layout& l : layouts) {
        SatzGemischt::SetFeldLaengen(std::span<const std::int32_t>(l.laengen));
        SatzGemischt::SetFeldTypen(l.typen);
        CSatzPruefer::s_breiteBloecke = breit;
        const CSatzPruefer pruefer(SatzGemischt::GetLayout(), l.laenge);
        CSatzPruefer::s_breiteBloecke = true;
        for (int n = 0; n < 3000; ++n) {
            // Mostly blanks and digits, so that many bodies pass and the failures sit anywhere.
            std::string daten(l.laenge, ' ');
            for (char& c : daten) {
                unsigned wurf = zufall() % 64;
                c = wurf < 28   ? ' '
                    : wurf < 60 ? static_cast<char>('0' + wurf % 10)
                                : zeichen[wurf % zeichen.size()];
            }
            if (n % 3 == 0) // valid dates where the layout has them
                for (int i = 0; i < SatzGemischt::GetLayout().m_anzahl; ++i) {
                    const char t = SatzGemischt::GetLayout().m_typen[static_cast<std::size_t>(i)];
                    const char* datum = t == 'D'   ? "20240229"
                                        : t == '2' ? "311299"
                                        : t == '4' ? "01011990"
                                                   : nullptr;
                    auto off = static_cast<std::size_t>(SatzGemischt::GetLayout().m_offsets[i]);
                    if (datum && off + std::strlen(datum) <= daten.size())
                        daten.replace(off, std::strlen(datum), datum);
                }
            SatzGemischt satz;
            satz.m_daten = daten;
            Pruefung erwartet, gefunden;
            erwartet.ok = satz.CheckFelder(erwartet.feld, erwartet.inhalt, erwartet.typ);
            gefunden.ok = pruefer.Check(daten, gefunden.feld, gefunden.inhalt, gefunden.typ);
            ASSERT_EQ(gefunden.ok, erwartet.ok) << l.typen << (breit ? " wide" : "") << " [" << daten << "]";
            if (!erwartet.ok) {
                EXPECT_EQ(gefunden.feld, erwartet.feld) << l.typen << " [" << daten << "]";
                EXPECT_EQ(gefunden.inhalt, erwartet.inhalt);
                EXPECT_EQ(gefunden.typ, erwartet.typ);
            }
        }
    }
}

TEST(CSatz, BytesRewrittenAsDigitsOrBlanksKeepABodyPassing) {
    // A load that rewrites amounts checks the body as read where the checker says the rewrite
    // keeps it passing: every such answer is tried on random passing bodies, rewritten.
    SatzGemischt::SetFeldLaengen({8, 3, 1, 4, 6, 6, 5, 3, 0});
    // D [0,8) N [8,11) N [11,12) X [12,16) A [16,22) 2 [22,28) N [28,33) - [33,36)
    SatzGemischt::SetFeldTypen("DNNXA2N-");
    const CSatzPruefer pruefer(SatzGemischt::GetLayout(), 36);
    struct Fall {
        std::size_t von, bis;
        bool ziffern, bleibt;
    };
    const Fall faelle[] = {
        {8, 11, true, true},   // a whole number field
        {8, 12, true, true},   // two of them
        {28, 33, true, true},  // the last one
        {9, 11, true, false},  // part of one: a blank before the digits would follow a digit
        {12, 16, false, true}, // blanks over a blank field
        {12, 16, true, false}, // digits over it
        {8, 16, false, true},  // blanks over number and blank fields
        {17, 19, true, true},  // inside a field of any content
        {22, 28, true, false}, // a date
        {20, 24, true, false}, // reaches into the date
        {33, 36, true, true},  // a field without check
    };
    const std::string zeichen = " 0123456789#x";
    std::mt19937 zufall(815);
    for (const Fall& f : faelle) {
        SCOPED_TRACE(testing::Message() << f.von << "-" << f.bis << (f.ziffern ? " digits" : " blanks"));
        ASSERT_EQ(pruefer.BleibtGueltig(f.von, f.bis, f.ziffern), f.bleibt);
        if (!f.bleibt)
            continue;
        int bestanden = 0;
        for (int n = 0; n < 2000; ++n) {
            // Mostly blanks and digits, valid dates and mostly a blank field, so that many pass.
            std::string daten(36, ' ');
            for (char& c : daten) {
                const unsigned wurf = zufall() % 64;
                c = wurf < 28 ? ' ' : wurf < 60 ? static_cast<char>('0' + wurf % 10) : zeichen[wurf % 13];
            }
            daten.replace(0, 8, "20240229");
            daten.replace(22, 6, "311299");
            if (n % 4 != 0)
                daten.replace(12, 4, "    ");
            int feld = 0;
            std::string inhalt;
            char typ = 0;
            if (!pruefer.Check(daten, feld, inhalt, typ))
                continue;
            ++bestanden;
            for (std::size_t i = f.von; i < f.bis; ++i)
                daten[i] = f.ziffern ? static_cast<char>('0' + zufall() % 10) : ' ';
            EXPECT_TRUE(pruefer.Check(daten, feld, inhalt, typ)) << "[" << daten << "]";
        }
        EXPECT_GT(bestanden, 50);
    }
    // Fields after the letters end take any content.
    SatzGemischt::SetFeldLaengen({3, 5, 2, 0});
    SatzGemischt::SetFeldTypen("N");
    EXPECT_TRUE(CSatzPruefer(SatzGemischt::GetLayout(), 10).BleibtGueltig(3, 10, false));
    EXPECT_FALSE(CSatzPruefer(SatzGemischt::GetLayout(), 10).BleibtGueltig(2, 10, false));
}

TEST(CSatz, ChecksOfABodyWithoutRecordObject) {
    Satz0200::SetFeldLaengen({4, 8, 3, 6, 0});
    Satz0200::SetFeldTypen("NDX2");
    const CSatzLayout& layout = Satz0200::GetLayout();
    EXPECT_EQ(CSatz::FeldNachLayout(layout, "  1220211231   311299", 1), "20211231");
    EXPECT_EQ(CSatz::FeldNachLayout(layout, "  1220211231   311299", 4), CSatz::kKeinFeld);
    EXPECT_EQ(CSatz::FeldNachLayout(layout, "  1220211231   31", 3), CSatz::kFeldFehler);
    int feld = -1;
    std::string inhalt;
    char typ = 0;
    EXPECT_FALSE(CSatz::CheckFelderAuf(layout, " 1 2202112319x9311299", feld, inhalt, typ));
    EXPECT_EQ(feld, 0);
    EXPECT_EQ(inhalt, "01 2"); // leading blanks read as zeros, as the record reports them
    EXPECT_EQ(typ, 'N');

    // A type whose layout was never set is checked on first use and refused with its code.
    CSatzLayout leer;
    LaengenDatei datei(30);
    try {
        CSatz::PruefeSatzLayout(leer, 0x0390, &datei);
        ADD_FAILURE() << "no CSatzLayoutException";
    } catch (const CSatzLayoutException& e) {
        EXPECT_STREQ(e.what(), "\"0390\"");
    }
    CSatzLayout gut;
    gut.m_laengen = {10, 20};
    gut.SetFeldTypen("AX");
    CSatz::PruefeSatzLayout(gut, 0x0390, &datei);
    EXPECT_TRUE(gut.IsGesetzt());
    EXPECT_EQ(gut.m_offsets[2], 30);
}
