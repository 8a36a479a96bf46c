#pragma once
// The summary of one CHA XML invoice (generalInvoiceRequest, element prefix "invoice:"): sender
// EAN, amount due, invoice time, role, guarantor and provider names, read with expat.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct XML_ParserStruct;

class CCHAXmlDatei {
public:
    CCHAXmlDatei() = default;
    // Takes the file; with parseNow it is parsed at once and m_ok holds the result.
    // Throws platform::FileException when the file cannot be read.
    CCHAXmlDatei(std::string path, bool parseNow);
    CCHAXmlDatei(const CCHAXmlDatei&) = default;
    CCHAXmlDatei& operator=(const CCHAXmlDatei&) = default;
    virtual ~CCHAXmlDatei() = default;

    // Full parse: true when the file is well-formed and names a valid sender EAN; else m_fehler
    // says why. Throws CQuzException -1 when no parser can be made, platform::FileException
    // when the file cannot be read.
    bool ParseXml();
    // With full the result of the full parse (run once), else the quick check of the first bytes.
    bool IsCHAXml(bool full);
    // The quick check on the first bytes of a file: "invoice:request" occurs at a position above 0.
    static bool IsCHAXmlKopf(std::string_view kopf);

    // Bytes the quick check looks at.
    static constexpr std::size_t kKopfLaenge = 8192;

    bool m_ok = false;
    bool m_geparst = false;
    bool m_requestGefunden = false;
    std::string m_pfad;    // open elements while parsing, "/" + name per level
    std::string m_element; // element last started or ended
    std::string m_datei;
    std::string m_fehler;
    std::int32_t m_produktion = 0;
    std::string m_ean;
    std::int32_t m_betrag = -1; // cents; -1 when absent
    std::int32_t m_zeit = 0;    // seconds since 1970
    std::string m_zeitText;
    std::string m_waehrung;
    std::string m_familienname;
    std::string m_vorname;
    std::string m_firma;
    bool m_betragGelesen = false; // the invoice names an amount due (m_betrag -1 may be one)

private:
    struct Leser;
    friend struct Leser;
    std::string m_abbruch;                // why the reader stopped the parser, empty when it did not
    XML_ParserStruct* m_parser = nullptr; // the parser while ParseXml runs
    // One entry per open element while parsing: which of the watched paths the open-element path
    // holds up to it, so that no handler searches the whole path (deep nesting stays linear).
    std::vector<std::uint8_t> m_ebenen;
};

// True when a sender EAN can be used: exactly 13 digits.
bool IsGueltigeEan(std::string_view ean);
