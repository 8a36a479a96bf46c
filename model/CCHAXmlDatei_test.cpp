/*
 * Checks the invoice reader on files written to scratch directories, looking at the public fields
 * that a parse leaves behind. The fixture ChaInvoice supplies a complete invoice which a case
 * changes in one place; hand-written heads take over where line numbers or nesting matter. Tables
 * of cases run through one loop, with the case printed on failure where a name or text helps.
 * Error texts are compared word for word in many places, so rewording a message in the reader
 * means changing it here too.
 */
#include "model/CCHAXmlDatei.h"

#include "model/test_support.h"
#include "platform/file.h"
#include "tests/fixtures/cha_invoice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace fs = std::filesystem;
using namespace test_support;
using fixtures::ChaInvoice;

namespace {

// Goes through the constructor with parseNow, so the object returned already holds the result and,
// after a failure, the text in m_fehler.
CCHAXmlDatei parse(const fs::path& dir, const std::string& name, const std::string& xml) {
    write_file(dir / name, xml);
    return CCHAXmlDatei((dir / name).string(), true);
}

} // namespace

// Expected values that the test does not set itself come from the defaults of the fixture.
TEST(CCHAXmlDatei, ReadsTheSummary) {
    fs::path d = scratch("chaxml_summary");
    ChaInvoice inv;
    // XML predefines amp, so it needs no declaration and does not meet the handler that refuses
    // entities.
    inv.companyname = "Müller &amp; Co";
    CCHAXmlDatei x = parse(d, "a.xml", inv.xml());
    EXPECT_TRUE(x.m_ok);
    EXPECT_TRUE(x.m_geparst);
    EXPECT_TRUE(x.m_requestGefunden);
    EXPECT_EQ(x.m_fehler, "");
    EXPECT_EQ(x.m_ean, "7601000000001");
    EXPECT_EQ(x.m_betrag, 12345);
    EXPECT_TRUE(x.m_betragGelesen);
    EXPECT_EQ(x.m_waehrung, "CHF");
    EXPECT_EQ(x.m_zeit, 1425211200);
    EXPECT_EQ(x.m_zeitText, "1425211200");
    EXPECT_EQ(x.m_produktion, 1);
    EXPECT_EQ(x.m_familienname, "Muster");
    EXPECT_EQ(x.m_vorname, "Hans");
    EXPECT_EQ(x.m_firma, "Müller & Co"); // pieces around the entity are joined
    // Each start added a level and each end removed it, so a complete parse leaves the path empty.
    EXPECT_EQ(x.m_pfad, "");

    // A copy carries every field.
    CCHAXmlDatei copy;
    // Assigns to an existing object, so it is the assignment operator that is checked and not the
    // copy constructor.
    copy = x;
    EXPECT_EQ(copy.m_firma, x.m_firma);
    EXPECT_EQ(copy.m_datei, x.m_datei);
    EXPECT_TRUE(copy.m_ok);
}

// Each case alters a fresh invoice, says whether the parse succeeds, and lets check look at the
// field concerned.
TEST(CCHAXmlDatei, VariantsOfTheInvoice) {
    fs::path d = scratch("chaxml_variants");
    struct Case {
        const char* name;
        std::function<void(ChaInvoice&)> change;
        bool ok;
        std::function<void(const CCHAXmlDatei&)> check;
    };
    const Case cases[] = {
        {"transport EAN without sender",
         [](ChaInvoice& i) {
             // Without the sender's EAN the transport element is the only source left for m_ean.
             i.senderEan.reset();
             i.transportFrom = "7601000000099";
         },
         true, [](const CCHAXmlDatei& x) { EXPECT_EQ(x.m_ean, "7601000000099"); }},
        {"sender later than transport wins", [](ChaInvoice& i) { i.transportFrom = "7601000000099"; }, true,
         [](const CCHAXmlDatei& x) { EXPECT_EQ(x.m_ean, "7601000000001"); }},
        {"amount 12.34", [](ChaInvoice& i) { i.amountDue = "12.34"; }, true,
         [](const CCHAXmlDatei& x) { EXPECT_EQ(x.m_betrag, 1234); }},
        {"no amount_due", [](ChaInvoice& i) { i.amountDue.reset(); }, true,
         [](const CCHAXmlDatei& x) {
             // The amount alone would not be enough, since -1 could also be a real amount of minus
             // one cent; the flag tells the two apart.
             EXPECT_EQ(x.m_betrag, -1);
             EXPECT_FALSE(x.m_betragGelesen);
         }},
        {"both timestamps",
         [](ChaInvoice& i) {
             // The two values differ, so the result shows which attribute the reader takes last.
             i.invoiceTimestamp = "1425211200";
             i.requestTimestamp = "1425600000";
         },
         true,
         [](const CCHAXmlDatei& x) {
             EXPECT_EQ(x.m_zeit, 1425600000);
             EXPECT_EQ(x.m_zeitText, "1425600000");
         }},
        {"test role", [](ChaInvoice& i) { i.role = "test"; }, true,
         [](const CCHAXmlDatei& x) { EXPECT_EQ(x.m_produktion, 0); }},
        {"other prefix", [](ChaInvoice& i) { i.prefix = "inv:"; }, false,
         [](const CCHAXmlDatei& x) {
             // The parser is created without namespace handling and names are compared with their
             // prefix as written. Under another prefix no branch of start matches, so the EAN
             // stays empty and the request counts as missing.
             EXPECT_EQ(x.m_fehler, "Element 'invoice:request' not found!");
             EXPECT_EQ(x.m_ean, "");
         }},
        {"no prefix", [](ChaInvoice& i) { i.prefix = ""; }, false,
         [](const CCHAXmlDatei& x) { EXPECT_EQ(x.m_fehler, "Element 'invoice:request' not found!"); }},
        {"no EAN at all", [](ChaInvoice& i) { i.senderEan.reset(); }, false,
         [](const CCHAXmlDatei& x) {
             // The request was seen this time, so the note names the attribute and not the
             // element.
             EXPECT_EQ(x.m_fehler, "Attribut 'invoice:sender ean_party' not found!");
         }},
        {"EAN of 12 digits", [](ChaInvoice& i) { i.senderEan = "760100000000"; }, false,
         [](const CCHAXmlDatei& x) {
             // The value is not empty, so it gets past the first check and fails on its length;
             // the note quotes it.
             EXPECT_EQ(x.m_fehler,
                       "Attribut 'invoice:sender ean_party' is no EAN of 13 digits: '760100000000'");
         }},
        {"EAN as a path", [](ChaInvoice& i) { i.senderEan = "../../etc/x123"; }, false,
         [](const CCHAXmlDatei& x) { EXPECT_NE(x.m_fehler.find("no EAN of 13 digits"), std::string::npos); }},
        {"amount beyond 32 bits", [](ChaInvoice& i) { i.amountDue = "99999999999"; }, false,
         [](const CCHAXmlDatei& x) {
             // The amount is 9999999999900 cents, far above 2147483647. The refusal comes from
             // within the start callback, and its reason takes the place of expat's own error
             // text.
             EXPECT_EQ(x.m_fehler, // line 24 holds the balance
                       "Parse error at line 24:\namount_due out of range: '99999999999'\n");
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        ChaInvoice inv;
        c.change(inv);
        // The files are numbered because the case names hold blanks and would make awkward paths.
        CCHAXmlDatei x = parse(d, "v" + std::to_string(n++) + ".xml", inv.xml());
        EXPECT_EQ(x.m_ok, c.ok) << c.name << ": " << x.m_fehler;
        c.check(x);
    }
}

TEST(CCHAXmlDatei, MalformedXmlGivesTheLineAndExpatsText) {
    fs::path d = scratch("chaxml_malformed");
    const std::string head = "<?xml version=\"1.0\"?>\n<invoice:request role=\"production\">\n"
                             "<invoice:sender ean_party=\"7601000000001\"/>\n";
    struct Case {
        std::string xml;
        const char* fehler;
    };
    // The unclosed token and the two missing elements come to light only when ParseXml passes its
    // empty read as the final piece. The end tag of the second case fails because request, and not
    // body, is the open element.
    const Case cases[] = {
        {head + "<invoice:balance amount_due=\"1", "Parse error at line 4:\nunclosed token\n"},
        {head + "</invoice:body>\n", "Parse error at line 4:\nmismatched tag\n"},
        {head, "Parse error at line 4:\nno element found\n"},
        {"", "Parse error at line 1:\nno element found\n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        CCHAXmlDatei x = parse(d, "m" + std::to_string(n++) + ".xml", c.xml);
        EXPECT_FALSE(x.m_ok);
        EXPECT_EQ(x.m_fehler, c.fehler);
    }
}

TEST(CCHAXmlDatei, TextAcrossTheChunkBoundaryIsJoined) {
    fs::path d = scratch("chaxml_chunks");
    ChaInvoice inv;
    inv.companyname = "Gemeinschaftspraxis Seeblick";
    std::string xml = inv.xml();
    // The position before the insertion, which the length of the comment is worked out from.
    std::size_t at = xml.find("Gemeinschaftspraxis");
    // A comment in front moves the name so that the first 8192-byte piece ends inside it.
    const std::size_t target = 8192 - 5;
    // The insertion is target - at bytes long: 4 for the opening, 3 for the closing, 1 for the
    // line break and the rest x. The name then starts at 8187, so the first read ends with "Gemei"
    // and the next one begins with "nschaftspraxis". The fixture must place the name at least 8
    // bytes before target, or the unsigned difference would wrap.
    xml.insert(xml.find("<invoice:request"), "<!--" + std::string(target - at - 8, 'x') + "-->\n");
    // Without this a wrong offset would go unnoticed: the name would arrive within one chunk and
    // the test would still pass.
    ASSERT_EQ(xml.find("Gemeinschaftspraxis"), target);
    CCHAXmlDatei x = parse(d, "c.xml", xml);
    EXPECT_TRUE(x.m_ok) << x.m_fehler;
    EXPECT_EQ(x.m_firma, "Gemeinschaftspraxis Seeblick");
}

TEST(CCHAXmlDatei, TextRowsFollowTheOpenElementPath) {
    fs::path d = scratch("chaxml_paths");
    struct Case {
        const char* name;
        std::string familyname; // the content of the invoice's familyname element
        const char* expected;
    };
    // In the nested case "A" is read first, the inner start clears it, "B" is added, and after the
    // inner end m_element is still familyname, so "C" follows. In the last case the text belongs
    // to invoice:x, which is no row.
    const Case cases[] = {
        {"plain", "Muster", "Muster"},
        {"nested familyname", "A<invoice:familyname>B</invoice:familyname>C", "BC"},
        // The guarantor's person holds another element: its text after the name's end still counts.
        {"text after an inner end", "<invoice:x><invoice:familyname>B</invoice:familyname>C</invoice:x>",
         "BC"},
        {"other element between", "<invoice:x>B</invoice:x>", ""},
    };
    for (const Case& c : cases) {
        ChaInvoice inv;
        inv.familyname = c.familyname;
        CCHAXmlDatei x = parse(d, std::string(c.name) + ".xml", inv.xml());
        EXPECT_TRUE(x.m_ok) << c.name << ": " << x.m_fehler;
        EXPECT_EQ(x.m_familienname, c.expected) << c.name;
    }

    // A name that only ends with "invoice:guarantor" counts as the guarantor; a person that is not
    // directly below it does not.
    const std::string head = "<?xml version=\"1.0\"?>\n<invoice:request role=\"production\">\n"
                             "<invoice:sender ean_party=\"7601000000001\"/>\n";
    // In the second body the entries above familyname are 0 for invoice:x and 16 for person; the
    // parent bit is missing, so the path never becomes inside. In the third the text sits in
    // person itself, whose name matches no row.
    const std::pair<std::string, const char*> pfade[] = {
        {"<my:invoice:guarantor><invoice:person><invoice:familyname>S</invoice:familyname>"
         "</invoice:person></my:invoice:guarantor>",
         "S"},
        {"<invoice:guarantor><invoice:x><invoice:person><invoice:familyname>S</invoice:familyname>"
         "</invoice:person></invoice:x></invoice:guarantor>",
         ""},
        {"<invoice:guarantor><invoice:person>S</invoice:person></invoice:guarantor>", ""},
    };
    int n = 0;
    for (const auto& [body, expected] : pfade) {
        // The head leaves the request open, so its end tag has to be added here to make the
        // document well-formed.
        CCHAXmlDatei x = parse(d, "p" + std::to_string(n++) + ".xml", head + body + "</invoice:request>\n");
        EXPECT_TRUE(x.m_ok) << body << ": " << x.m_fehler;
        EXPECT_EQ(x.m_familienname, expected) << body;
    }
}

TEST(CCHAXmlDatei, DeepNestingIsReadInLinearTime) {
    // Every level is a watched element below the guarantor's person: a reader that searched the
    // whole open-element path at each of them would take hours here.
    constexpr int kEbenen = 1'000'000;
    const std::string auf = "<invoice:familyname>", zu = "</invoice:familyname>";
    std::string tief;
    // One level takes 20 + 21 + 1 bytes, about 42 million in all; reserving them avoids copying
    // the text over and over while it grows.
    tief.reserve(kEbenen * (auf.size() + zu.size() + 1));
    // Each level brings one letter of its own, so a start that failed to clear the field would
    // leave a long row of x.
    for (int i = 0; i < kEbenen; ++i)
        tief += auf + "x";
    for (int i = 0; i < kEbenen; ++i)
        tief += zu;
    ChaInvoice inv;
    inv.familyname = std::move(tief);
    fs::path d = scratch("chaxml_deep");
    write_file(d / "deep.xml", inv.xml());
    inv.familyname.clear();

    // The clock starts after the text has been built and written, so only reading and parsing are
    // measured.
    const auto start = std::chrono::steady_clock::now();
    CCHAXmlDatei x((d / "deep.xml").string(), true);
    const auto dauer = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(x.m_ok) << x.m_fehler;
    EXPECT_EQ(x.m_familienname, "x"); // the deepest start cleared what the outer levels read
    EXPECT_EQ(x.m_pfad, "");
    // About a second in an optimised build; the bound leaves room for sanitizers and a busy machine.
    EXPECT_LT(dauer, std::chrono::seconds(150)); // a reader quadratic in the depth takes hours
}

TEST(CCHAXmlDatei, EntityDeclarationsAreRefused) {
    fs::path d = scratch("chaxml_entities");
    ChaInvoice inv;
    // Drops what the fixture puts before the request, because each document below brings its own
    // prolog.
    std::string body = inv.xml().substr(inv.xml().find("<invoice:request"));
    // The document type names r while the root is invoice:request; expat does not validate, so
    // this causes no error of its own.
    const std::string docs[] = {
        // Nested expansion.
        "<?xml version=\"1.0\"?>\n<!DOCTYPE r [\n<!ENTITY a \"aaaaaaaaaa\">\n<!ENTITY b "
        "\"&a;&a;&a;&a;&a;\">\n]>\n" +
            body,
        // An outside file as entity.
        "<?xml version=\"1.0\"?>\n<!DOCTYPE r [\n<!ENTITY x SYSTEM \"file:///etc/passwd\">\n]>\n" + body,
    };
    for (const std::string& doc : docs) {
        CCHAXmlDatei x = parse(d, "e.xml", doc);
        EXPECT_FALSE(x.m_ok);
        EXPECT_EQ(x.m_fehler, "Parse error at line 3:\nentity declarations are not allowed\n");
    }
    // A document type that only names an outside DTD is read without fetching it.
    CCHAXmlDatei x = parse(
        d, "dtd.xml", "<?xml version=\"1.0\"?>\n<!DOCTYPE r SYSTEM \"http://127.0.0.1:9/x.dtd\">\n" + body);
    // No entity is declared here, so the handler is not called and the invoice is read as usual.
    EXPECT_TRUE(x.m_ok) << x.m_fehler;
}

TEST(CCHAXmlDatei, QuickCheck) {
    fs::path d = scratch("chaxml_quick");
    struct Case {
        std::string head;
        bool cha;
    };
    // In the last case the "<" is byte 8176 and the 15 characters of the name fill 8177 to 8191.
    // One more blank would push its last letter out of the range.
    const Case cases[] = {
        {"", false},
        {"invoice:request role=\"x\"", false}, // only at position 0
        {"<invoice:request", true},
        {"<?xml version=\"1.0\"?><inv:request>", false},
        {std::string(8192, ' ') + "<invoice:request", false}, // beyond the first 8192 bytes
        {std::string(8176, ' ') + "<invoice:request", true},  // ends exactly at 8192
    };
    int n = 0;
    for (const Case& c : cases) {
        fs::path p = d / ("q" + std::to_string(n++) + ".xml");
        write_file(p, c.head);
        CCHAXmlDatei x(p.string(), false);
        EXPECT_EQ(x.IsCHAXml(false), c.cha) << c.head.substr(0, 40);
        // The quick check must not count as a parse, or a later full check would return the
        // default m_ok.
        EXPECT_FALSE(x.m_geparst);
    }
}

TEST(CCHAXmlDatei, FullCheckParsesOnceOnFirstUse) {
    fs::path d = scratch("chaxml_full");
    write_file(d / "a.xml", ChaInvoice().xml());
    CCHAXmlDatei x((d / "a.xml").string(), false);
    EXPECT_FALSE(x.m_geparst);
    EXPECT_TRUE(x.IsCHAXml(true));
    EXPECT_TRUE(x.m_geparst);
    // The new content is no XML, so a second parse would fail; a true result proves that the first
    // one was kept.
    write_file(d / "a.xml", "broken");
    EXPECT_TRUE(x.IsCHAXml(true)); // the result of the first parse stays
}

TEST(CCHAXmlDatei, UnreadableFileRaisesTheFileError) {
    fs::path d = scratch("chaxml_unreadable");
    EXPECT_THROW(CCHAXmlDatei((d / "missing.xml").string(), true), platform::FileException);
    // On POSIX systems a directory can be opened for reading and fails only at the read, so this
    // covers another step than the missing file does.
    fs::create_directory(d / "dir.xml");
    EXPECT_THROW(CCHAXmlDatei((d / "dir.xml").string(), true), platform::FileException);
}
