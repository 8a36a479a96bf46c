/*
 * Reads the summary of one invoice in a single streaming pass with expat. ParseXml hands the file
 * to the parser in chunks, and the callbacks in Leser write straight into the fields of the object
 * they get as user data. start takes attributes and zeichen takes text; both ask m_ebenen, a stack
 * kept in step with the open elements, whether a name row applies. A callback that refuses the
 * document goes through stop, and ParseXml turns that or an expat error into m_fehler. The EAN is
 * judged only after the whole file has parsed.
 */
#include "model/CCHAXmlDatei.h"

#include "model/CAbrechnungsDatei.h"
#include "model/CQuzException.h"
#include "platform/file.h"
#include "platform/number.h"

#include <algorithm>
#include <cstring>
#include <expat.h>
#include <fmt/printf.h>
#include <iterator>
#include <limits>
#include <memory>
#include <string_view>

namespace {

// The reader's texts.
namespace text {
constexpr const char* kParserFailed = "Allgemeiner Fehler beim Erzeugen des XML-Parsers.\n";
constexpr const char* kParseError = "Parse error at line %lu:\n%s\n";
constexpr const char* kNoRequest = "Element 'invoice:request' not found!";
constexpr const char* kNoEan = "Attribut 'invoice:sender ean_party' not found!";
constexpr const char* kBadEan = "Attribut 'invoice:sender ean_party' is no EAN of 13 digits: '%s'";
constexpr const char* kNoEntities = "entity declarations are not allowed";
constexpr const char* kBetragRange = "amount_due out of range: '%s'";
} // namespace text

constexpr std::size_t kChunk = 8192;
constexpr std::size_t kShownEan = 40; // enough of a wrong EAN to recognise it in a note

struct ParserFree {
    void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};
using Parser = std::unique_ptr<XML_ParserStruct, ParserFree>;

// expat passes attributes as a flat array of name, value, name, value, ended by a null name, hence
// the step of two. The value returned belongs to expat and lives only during the callback, so
// callers copy what they keep.
const char* attribute(const XML_Char** atts, const char* name) {
    for (; atts && atts[0]; atts += 2)
        if (std::strcmp(atts[0], name) == 0)
            return atts[1];
    return nullptr;
}

// Clamps rather than truncates: 4294967297 becomes 2147483647, where a bare cast would wrap it to
// 1.
std::int32_t zeit_aus(const char* value) {
    std::int64_t v = platform::atoll_c(value);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

} // namespace

// The expat handlers, with the invoice as user data.
struct CCHAXmlDatei::Leser {
    // A watched path "parent/child/": it occurs in the open-element path exactly when one open
    // element's name ends with parent, the next one is child, and a further one is open below.
    struct Pfad {
        std::string_view eltern;
        std::string_view kind;
    };
    // The position in this table is the p of the bit functions below. Each group of bits has room
    // for two paths; with a third row enthalten(2) would be the same bit as istEltern(0).
    static constexpr Pfad kPfade[] = {
        {"invoice:guarantor", "invoice:person"},
        {"invoice:provider", "invoice:company"},
    };
    struct Zeile {
        std::size_t pfad; // index into kPfade
        const char* element;
        std::string CCHAXmlDatei::*feld;
    };
    // The first column is an index into kPfade, so reordering that table means changing these rows
    // too.
    static constexpr Zeile kZeilen[] = {
        {0, "invoice:familyname", &CCHAXmlDatei::m_familienname},
        {0, "invoice:givenname", &CCHAXmlDatei::m_vorname},
        {1, "invoice:companyname", &CCHAXmlDatei::m_firma},
    };
    // Bits of an entry of m_ebenen, per watched path p.
    static constexpr std::uint8_t enthalten(std::size_t p) { return std::uint8_t(1u << p); }
    // Bits 0 and 1 say inside, 2 and 3 parent, 4 and 5 child, so path 1 uses the values 2, 8 and
    // 32.
    static constexpr std::uint8_t istEltern(std::size_t p) { return std::uint8_t(1u << (2 + p)); }
    static constexpr std::uint8_t istKind(std::size_t p) { return std::uint8_t(1u << (4 + p)); }

    // The entry of an element named name opened below the elements of ebenen.
    static std::uint8_t ebene(const std::vector<std::uint8_t>& ebenen, std::string_view name) {
        const std::size_t n = ebenen.size();
        std::uint8_t e = 0;
        for (std::size_t p = 0; p < std::size(kPfade); ++p) {
            if (name.ends_with(kPfade[p].eltern))
                e |= istEltern(p);
            if (name == kPfade[p].kind)
                e |= istKind(p);
            // An element is inside when the one above it already is, or when the two above it are
            // parent and child. For guarantor, person and familyname the entries are 4, 16 and 1,
            // and whatever opens below familyname inherits the 1. Two entries are enough to
            // decide, whatever the depth.
            if ((n > 0 && (ebenen[n - 1] & enthalten(p))) ||
                (n > 1 && (ebenen[n - 2] & istEltern(p)) && (ebenen[n - 1] & istKind(p))))
                e |= enthalten(p);
        }
        return e;
    }

    // The open-element path holds the row's path.
    static bool imPfad(const CCHAXmlDatei& d, const Zeile& z) {
        return !d.m_ebenen.empty() && (d.m_ebenen.back() & enthalten(z.pfad));
    }

    // The first reason is kept, because expat may still deliver a few callbacks after
    // XML_StopParser. With XML_FALSE the stop is final and the running XML_ParseBuffer reports an
    // error, which is how ParseXml learns of it.
    static void stop(XML_Parser parser, CCHAXmlDatei& d, std::string reason) {
        if (d.m_abbruch.empty())
            d.m_abbruch = std::move(reason);
        XML_StopParser(parser, XML_FALSE);
    }

    static void XMLCALL start(void* user, const XML_Char* name, const XML_Char** atts) {
        auto& d = *static_cast<CCHAXmlDatei*>(user);
        d.m_pfad += '/';
        d.m_pfad += name;
        d.m_element = name;
        d.m_ebenen.push_back(ebene(d.m_ebenen, name));

        if (std::strcmp(name, "invoice:request") == 0) {
            d.m_requestGefunden = true;
            if (const char* role = attribute(atts, "role"))
                d.m_produktion = std::strcmp(role, "production") == 0 ? 1 : 0;
        } else if (std::strcmp(name, "invoice:sender") == 0) {
            if (const char* ean = attribute(atts, "ean_party"))
                d.m_ean = ean;
        } else if (std::strcmp(name, "invoice:transport") == 0) {
            // Sender and transport write the same field, so the one that comes later in the
            // document wins.
            if (const char* ean = attribute(atts, "from"))
                d.m_ean = ean;
        } else if (std::strcmp(name, "invoice:balance") == 0) {
            if (const char* betrag = attribute(atts, "amount_due")) {
                std::int64_t cents = 0;
                // The range is tested in 64 bits before the cast. An amount of 21474836.48 would
                // be 2147483648 cents, one more than the field can hold, and ends the parse.
                if (!CentAusDezimal(betrag, cents) || cents < std::numeric_limits<std::int32_t>::min() ||
                    cents > std::numeric_limits<std::int32_t>::max()) {
                    stop(d.m_parser, d, fmt::sprintf(text::kBetragRange, std::string(betrag).substr(0, 40)));
                    return;
                }
                d.m_betrag = static_cast<std::int32_t>(cents);
                d.m_betragGelesen = true;
            }
            if (const char* waehrung = attribute(atts, "currency"))
                d.m_waehrung = waehrung;
        } else if (std::strcmp(name, "invoice:invoice") == 0) {
            // request_timestamp is read second, so it wins when both are there.
            for (const char* key : {"invoice_timestamp", "request_timestamp"}) {
                if (const char* zeit = attribute(atts, key)) {
                    d.m_zeit = zeit_aus(zeit);
                    d.m_zeitText = zeit;
                }
            }
        }
        // A later element of a text row replaces the text of an earlier one.
        for (const Zeile& z : kZeilen)
            if (std::strcmp(name, z.element) == 0 && imPfad(d, z))
                (d.*z.feld).clear();
    }

    static void XMLCALL end(void* user, const XML_Char* name) {
        auto& d = *static_cast<CCHAXmlDatei*>(user);
        // Each name has a slash in front, so cutting at the last one removes the element just
        // closed: "/a/b" becomes "/a", and "/a" becomes empty.
        std::size_t slash = d.m_pfad.rfind('/');
        d.m_pfad.resize(slash == std::string::npos ? 0 : slash);
        // Keeps the name of the closed element, so text after its end tag still counts for its row
        // as long as the open path is inside. Directly below person the path is not inside, which
        // keeps the line breaks between the tags out of the names.
        d.m_element = name;
        if (!d.m_ebenen.empty())
            d.m_ebenen.pop_back();
    }

    // expat does not end s with a null, so len is the sole bound.
    static void XMLCALL zeichen(void* user, const XML_Char* s, int len) {
        auto& d = *static_cast<CCHAXmlDatei*>(user);
        // Pieces of one element's text (split by chunks or entities) are joined.
        for (const Zeile& z : kZeilen)
            if (d.m_element == z.element && imPfad(d, z))
                (d.*z.feld).append(s, static_cast<std::size_t>(len));
    }

    // Invoices declare no entities; refusing every declaration rules out expansion bombs and
    // external entities alike.
    static void XMLCALL entity(void* user, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                               const XML_Char*, const XML_Char*, const XML_Char*) {
        auto& d = *static_cast<CCHAXmlDatei*>(user);
        stop(d.m_parser, d, text::kNoEntities);
    }
};

CCHAXmlDatei::CCHAXmlDatei(std::string path, bool parseNow) : m_datei(std::move(path)) {
    if (parseNow)
        m_ok = ParseXml();
}

bool CCHAXmlDatei::ParseXml() {
    Parser parser(XML_ParserCreate(nullptr));
    if (!parser)
        THROW_QUZ(-1, text::kParserFailed);
    XML_SetUserData(parser.get(), this);
    XML_SetElementHandler(parser.get(), &Leser::start, &Leser::end);
    XML_SetCharacterDataHandler(parser.get(), &Leser::zeichen);
    XML_SetEntityDeclHandler(parser.get(), &Leser::entity);
    // Neither parameter entities nor an external DTD subset are read, so a document type may name
    // an outside DTD without any access to it.
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
    m_pfad.clear();
    m_element.clear();
    m_ebenen.clear();
    m_abbruch.clear();
    m_parser = parser.get();
    // Set before the file is opened: if reading throws, a later IsCHAXml(true) returns false
    // instead of parsing again.
    m_geparst = true;
    m_ok = false;

    // Runs on returns and exceptions alike. Being declared after parser it is destroyed first, so
    // m_parser never points to a freed parser. The swap gives back the memory of m_ebenen, which
    // clear would keep.
    struct Reset {
        CCHAXmlDatei& d;
        ~Reset() {
            d.m_parser = nullptr;
            std::vector<std::uint8_t>().swap(d.m_ebenen);
        }
    } reset{*this};

    platform::File file(m_datei, platform::File::Mode::read);
    for (;;) {
        void* buf = XML_GetBuffer(parser.get(), static_cast<int>(kChunk));
        std::size_t n = 0;
        if (buf)
            n = file.read(buf, kChunk);
        // The read of 0 bytes is passed on as the final piece, because only then can expat report
        // a document that ends too early. A null buffer takes the same error path.
        if (!buf || XML_ParseBuffer(parser.get(), static_cast<int>(n), n == 0) == XML_STATUS_ERROR) {
            // After a stop expat's own text would only say that parsing was aborted, so the reason
            // from the callback goes first.
            const char* grund =
                m_abbruch.empty() ? XML_ErrorString(XML_GetErrorCode(parser.get())) : m_abbruch.c_str();
            m_fehler = fmt::sprintf(text::kParseError,
                                    static_cast<unsigned long>(XML_GetCurrentLineNumber(parser.get())),
                                    grund ? grund : "");
            file.close();
            return false;
        }
        if (n == 0)
            break;
    }
    file.close();

    // An attribute that is present but empty ends here as well.
    if (m_ean.empty()) {
        m_fehler = m_requestGefunden ? text::kNoEan : text::kNoRequest;
        return false;
    }
    // The EAN names the archive, a setting and the upload: only a real one passes.
    if (!IsGueltigeEan(m_ean)) {
        m_fehler = fmt::sprintf(text::kBadEan, m_ean.substr(0, kShownEan));
        return false;
    }
    m_fehler.clear();
    m_ok = true;
    return true;
}

bool CCHAXmlDatei::IsCHAXml(bool full) {
    if (full) {
        if (!m_geparst)
            m_ok = ParseXml();
        return m_ok;
    }
    platform::File file(m_datei, platform::File::Mode::read);
    std::string kopf(kKopfLaenge, '\0');
    // Cuts the buffer to the bytes really read, so a short file is not searched with null padding.
    kopf.resize(file.read_at(0, kopf.data(), kopf.size()));
    return IsCHAXmlKopf(kopf);
}

bool CCHAXmlDatei::IsCHAXmlKopf(std::string_view kopf) {
    // The name must lie wholly within the limit: it has 15 characters, so 8177 is the last
    // position that counts. A real tag has at least its "<" in front, hence the test against 0.
    std::size_t pos = kopf.substr(0, kKopfLaenge).find("invoice:request");
    return pos != std::string_view::npos && pos > 0;
}

bool IsGueltigeEan(std::string_view ean) {
    return ean.size() == 13 &&
           std::all_of(ean.begin(), ean.end(), [](char c) { return c >= '0' && c <= '9'; });
}
