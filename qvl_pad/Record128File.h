#pragma once
// What QVL and PAD files share: records of 128 characters (a PAD file's each followed by a line end
// when it has them) whose first 15 characters are a header (customer number, system invoice
// number, type), a header record 0000 first and a control record 0990 last. The read of one
// record with its header check, and the preparation that reads the header and control records
// and checks the record count, are written once here; each format gives its header rules and
// parses its own header and control records.

#include "model/CSatzDatei.h"

#include <cstdint>
#include <cstring>
#include <string>

// The header of a record.
struct Record128Header {
    std::int32_t kndnr = -1;   // customer number, characters 0 to 5
    std::string sysRechNr;     // system invoice number, characters 6 to 11
    std::int32_t satzart = -1; // type number, characters 12 to 14 (700 for 0700)
};

class Record128File : public CSatzDatei {
public:
    static constexpr std::int32_t kSatzLaenge = 128;
    static constexpr std::int32_t kKopfLaenge = 15;
    static constexpr std::int32_t kNutzLaenge = 113;

protected:
    // How a format reads the numbers of a header, given as a type of its own (Rules below), so
    // that the reads of every record call them directly:
    //   static bool customer(const char* satz, std::int32_t& kndnr): the customer number of
    //     characters 0 to 5; false when the format refuses it as no number;
    //   static std::int32_t type(const char* typ): the type of the three type characters,
    //     leading blanks made zeros, digits and '#' only; three digits give their decimal value.

    // Whether two system invoice numbers are alike: a header's number has six characters, so
    // the compare of every record is one of six bytes, without a call.
    static bool SameInvoiceNumber(const std::string& a, const std::string& b) {
        if (a.size() == 6 && b.size() == 6)
            return std::memcmp(a.data(), b.data(), 6) == 0;
        return a == b;
    }

    // File record i (0 .. m_saetze - 1) after the header check, its header into kopf, in the
    // file's character set converted when convert is set (else as the file holds them): its 128
    // characters, without a terminating zero; null for i outside the file. The text lives until
    // the calling thread's next read. Raises 34 on a short record or a zero byte, 23 on
    // a customer number other than the file's (or one the rules refuse) and on a type that is no
    // number field; the first record read gives the file's customer number.
    template <class Rules>
    const char* ReadRecord(int i, Record128Header& kopf, const Rules& rules, bool convert) {
        if (i < 0 || i >= m_saetze || !m_pFile)
            return nullptr;
        std::size_t gelesen = 0;
        const char* roh = ReadRaw(i, gelesen);
        // Only the record's 128 characters: the line end of a 130-byte record is not read.
        if (gelesen < static_cast<std::size_t>(kSatzLaenge)) [[unlikely]]
            RaiseShort(i, roh, gelesen);
        // A record that stays as it is in the file, or that the conversion leaves as it is, is read
        // where the window holds it; one that the conversion changes is copied first.
        const char* satz = roh;
        const RecordBytes bytes = ScanRecordBytes(std::string_view(roh, kSatzLaenge));
        if (bytes.zero) [[unlikely]]
            RaiseZeroByte(i, roh);
        convert = convert && ConversionChanges(bytes.aboveAscii);
        if (convert) {
            char* kopie = RecordBuffer(kSatzLaenge + 1);
            std::memcpy(kopie, roh, kSatzLaenge);
            kopie[kSatzLaenge] = '\0';
            satz = kopie;
        }
        // Most records repeat the characters the file's customer number was read from: they give
        // it again without a reading.
        std::int32_t kunde = m_kndnr;
        const bool wieGelesen = m_kndnr != -1 && m_kndnr == m_kundeGelesen.nummer &&
                                std::memcmp(satz, m_kundeGelesen.zeichen, sizeof m_kundeGelesen.zeichen) == 0;
        if (!wieGelesen && (!rules.customer(satz, kunde) || (m_kndnr != -1 && kunde != m_kndnr))) [[unlikely]]
            RaiseHeader(i, satz, 1);
        const std::int32_t satzart = HeaderType(satz, rules);
        if (satzart < 0) [[unlikely]]
            RaiseHeader(i, satz, 4);
        if (m_kndnr == -1) {
            m_kndnr = kunde;
            m_kundeGelesen.nummer = kunde;
            std::memcpy(m_kundeGelesen.zeichen, satz, sizeof m_kundeGelesen.zeichen);
        }
        kopf.kndnr = kunde;
        // The records of an invoice repeat their number: most reads need not copy it.
        if (kopf.sysRechNr.size() != 6 || std::memcmp(kopf.sysRechNr.data(), satz + 6, 6) != 0)
            kopf.sysRechNr.assign(satz + 6, 6);
        kopf.satzart = satzart;
        if (convert)
            ConvertRecord(const_cast<char*>(satz));
        return satz;
    }
    // The type of a header as ReadRecord reads it, -1 where it refuses the type characters.
    // Three digits, as nearly every header holds, are their decimal value in every format's rules.
    template <class Rules> static std::int32_t HeaderType(const char* satz, const Rules& rules) {
        const unsigned d0 = static_cast<unsigned char>(satz[12]) - unsigned{'0'};
        const unsigned d1 = static_cast<unsigned char>(satz[13]) - unsigned{'0'};
        const unsigned d2 = static_cast<unsigned char>(satz[14]) - unsigned{'0'};
        if (d0 <= 9 && d1 <= 9 && d2 <= 9) [[likely]]
            return static_cast<std::int32_t>(d0 * 100 + d1 * 10 + d2);
        char typ[3];
        return TypeCharacters(satz, typ) ? rules.type(typ) : -1;
    }
    // The 128 characters of file record i converted, without the header check; raises 34 when
    // the record is short.
    const char* ReadCopy(std::int64_t i);

    // The preparation of a file: the length check, the header and control records (the control
    // record first when controlFirst, as its version gives the layouts the header is read by),
    // each parsed by the format and followed by the type of its header; then countFits(declared
    // records, header type, control type) must hold, else -1 names both counts.
    template <class Rules, class ParseHeader, class ParseControl, class CountFits>
    void Prepare(bool controlFirst, const Rules& rules, ParseHeader parseHeader, ParseControl parseControl,
                 CountFits countFits, Record128Header& kopf) {
        CheckDateiLaenge();
        std::int32_t deklariert = 0, kopfTyp = -1, kontrollTyp = -1;
        std::string kennung;
        auto kontroll = [&] {
            const char* text = ReadRecord(m_saetze - 1, kopf, rules, true);
            // Record offsets 21 to 24 of the control record, before the next read replaces it.
            kennung = text ? std::string(text + 21, 4) : std::string();
            parseControl(text, deklariert);
            kontrollTyp = kopf.satzart;
        };
        auto kopfsatz = [&] {
            parseHeader(ReadRecord(0, kopf, rules, true));
            kopfTyp = kopf.satzart;
        };
        if (controlFirst) {
            kontroll();
            kopfsatz();
        } else {
            kopfsatz();
            kontroll();
        }
        if (!countFits(deklariert, kopfTyp, kontrollTyp))
            RaiseCount(deklariert, kennung);
    }

private:
    [[noreturn]] void RaiseCount(std::int32_t deklariert, const std::string& kennung) const;
    // The failures of ReadRecord, kept out of its way: a short record (34), a zero byte (34), a
    // header field that fails (23, field 1 the customer number, 4 the type).
    [[noreturn, gnu::cold]] void RaiseShort(int i, const char* roh, std::size_t gelesen) const;
    [[noreturn, gnu::cold]] static void RaiseZeroByte(int i, const char* satz);
    [[noreturn, gnu::cold]] static void RaiseHeader(int i, const char* satz, int feld);
    // The record's 128 characters in place from the file's character set.
    void ConvertRecord(char* satz) const;
    // False only when ConvertRecord leaves a record as it is, by whether it holds bytes above
    // ASCII.
    bool ConversionChanges(bool ueberAscii) const;
    // The characters the file's customer number was read from, and that number.
    struct {
        std::int32_t nummer = -1;
        char zeichen[6] = {};
    } m_kundeGelesen;
    // The three type characters with leading blanks as zeros; false when they are no number field.
    static bool TypeCharacters(const char* satz, char (&typ)[3]) {
        typ[0] = satz[12];
        typ[1] = satz[13];
        typ[2] = satz[14];
        for (std::size_t k = 0; k < 3 && typ[k] == ' '; ++k)
            typ[k] = '0';
        return IsNumFeld(std::string_view(typ, 3));
    }
};
