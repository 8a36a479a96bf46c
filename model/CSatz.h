#pragma once
// The record engine of the fixed-width formats: the record base, the class-wide field layout of
// each record type, the field checks by type letter and the small text conversions of the readers.
// Record data is single-byte Windows-1252 text, so every field offset is a byte offset.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class CAbrechnungsDatei;

// A field of a record type whose layout never passed its check was read. The text is the record
// type code in double quotes ("\"0390\""); callers report it like any other failure of the file.
class CSatzLayoutException : public std::exception {
public:
    explicit CSatzLayoutException(std::string satzart);
    const char* what() const noexcept override { return m_text.c_str(); }

    std::string m_satzart; // the type code, "0390"
    std::string m_text;    // the type code in double quotes
};

// The field layout of one record type, shared by every record of that type.
struct CSatzLayout {
    static constexpr int kMaxFelder = 31;

    std::array<std::int32_t, kMaxFelder + 1> m_laengen{}; // field lengths, ended by 0
    std::array<std::int32_t, kMaxFelder + 1> m_offsets{}; // offset of field i in the body
    std::int32_t m_anzahl = 0;                            // field count
    std::array<char, kMaxFelder + 1> m_typen{};           // type letters, ended by '\0'

    // Replaces the lengths (a 0 ends the list) and recomputes offsets and count. A list with more
    // than 31 fields or a negative length leaves the layout empty, so its reads are refused.
    void SetFeldLaengen(std::span<const std::int32_t> laengen);
    void SetFeldLaengen(std::initializer_list<std::int32_t> laengen) {
        SetFeldLaengen(std::span<const std::int32_t>(laengen.begin(), laengen.size()));
    }
    // Replaces the type letters, one per field, at most 31.
    void SetFeldTypen(std::string_view typen);
    // False until lengths of at least one field were set (offset of field 1 still 0).
    bool IsGesetzt() const { return m_offsets[1] != 0; }

    bool operator==(const CSatzLayout&) const = default;
};

// The type code text of a type given in hexadecimal digits: 0x0100 gives "0100".
std::string SatzartCode(std::int32_t satzart);
// A decimal type number (0 to 9999) as the hexadecimal digits of its code: 700 gives 0x0700.
std::int32_t SatzartHex(std::int32_t dezimal);

class CSatz {
public:
    // satzart holds the four-digit type code as hexadecimal digits (0x0100 for record type 0100).
    CSatz(std::int32_t satzIndex, std::int32_t laufendeNr, std::int32_t satzart, CAbrechnungsDatei* datei);
    virtual ~CSatz();
    CSatz(const CSatz&) = delete;
    CSatz& operator=(const CSatz&) = delete;

    // Field i of the body by the type's layout: "-/-" beyond the last field, the short-body marker
    // when the body ends inside the field. Throws CSatzLayoutException for a type without layout.
    virtual std::string GetFeld(int i) const = 0;
    // Checks every field against its type letter; on the first failure reports the field's index,
    // content and letter and returns false. Throws CSatzLayoutException like GetFeld.
    virtual bool CheckFelder(int& feld, std::string& inhalt, char& typ) const = 0;

    // The field check over the first anzahl fields, read through GetFeld.
    bool CheckFeldTypen(int anzahl, const char* typen, std::string& inhalt, char& typ, int& feld) const;
    // Replaces the body by a placeholder built from a layout.
    void BuildLeerSatz(int anzahl, const std::int32_t* laengen, const char* typen);

    // Counts the lengths, writes the offsets and checks the layout against the body length
    // (0: the owner file's). Only the letters A N D 2 4 X - pass, the last one X or -.
    static bool CheckSatzLayout(const std::string& satzart, int nutzLaenge, CSatzLayout& layout,
                                const CAbrechnungsDatei* datei);

    // The layout check of a record type on its first use, as GetFeld and CheckFelder run it: a
    // layout never set is checked (against the body length of datei) and raises
    // CSatzLayoutException with the type code (hexadecimal digits, 0x0100) when it fails.
    static void PruefeSatzLayout(CSatzLayout& layout, std::int32_t satzart, const CAbrechnungsDatei* datei);
    // Field i of a body by a layout that passed its check, as GetFeld reads it: "-/-" beyond the
    // last field, the short-body marker when the body ends inside the field. The view points
    // into daten or at a constant text.
    static std::string_view FeldNachLayout(const CSatzLayout& layout, std::string_view daten, int i);
    template <std::size_t N>
    static std::array<std::string_view, N> FelderNachLayout(const CSatzLayout& layout, std::string_view daten);
    // The field check of CheckFeldTypen over a body by a layout that passed its check, without a
    // record object and without cutting a text for a field that passes.
    static bool CheckFelderAuf(const CSatzLayout& layout, std::string_view daten, int& feld,
                               std::string& inhalt, char& typ);

    // What a field reads when the body ends inside it.
    static const char* const kFeldFehler;
    // What a field beyond the last one reads.
    static const char* const kKeinFeld;

    std::int32_t m_satzIndex;    // position in the file, from 0
    std::int32_t m_laufendeNr;   // running number of the record header
    std::int32_t m_satzart;      // type as a decimal number (100 for 0100)
    std::int32_t m_kennzWert;    // flag value when the record is flagged, else 0
    std::string m_satzartText;   // type code, "0100"
    std::int32_t m_markiert;     // the header flags the record
    CAbrechnungsDatei* m_pDatei; // the file that holds the record, not owned
    std::string m_daten;         // the body, Windows-1252

protected:
    // GetFeld and CheckFelder over a layout; the layout check runs while it was never set.
    std::string GetFeldNachLayout(CSatzLayout& layout, int i) const;
    bool CheckFelderNachLayout(CSatzLayout& layout, int& feld, std::string& inhalt, char& typ) const;

private:
    void PruefeLayout(CSatzLayout& layout) const;
};

// Blocks of 32 bytes are checked on x86-64 processors that have them (AVX2).
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TRNVL_BREITE_BLOECKE 1
#else
#define TRNVL_BREITE_BLOECKE 0
#endif

// The field checks of one layout over bodies of one length, prepared once for a reader that checks
// many bodies: the blank and digit fields of a body are checked together, a few bytes at a time.
// The answer is always that of CSatz::CheckFelderAuf; a body that fails is checked again by it,
// so that the failure is reported alike.
class CSatzPruefer {
public:
    // layout must have passed its check and stay unchanged (and alive) while the checker is used.
    CSatzPruefer(const CSatzLayout& layout, std::size_t laenge);

    bool Check(std::string_view daten, int& feld, std::string& inhalt, char& typ) const;
    // Whether every body that passes keeps passing once its bytes [von, bis) are replaced by
    // digits (ziffern) or by blanks: each field those bytes touch takes any content, or lies
    // inside them and takes any such content. A load that rewrites such bytes may then check the
    // body as read.
    bool BleibtGueltig(std::size_t von, std::size_t bis, bool ziffern) const;

    // Whether checkers made from now on check 32 bytes at a time where the processor can (else
    // 16); tests switch it to run both ways.
    static bool s_breiteBloecke;

private:
    static constexpr std::size_t kBlock = 16;
    static constexpr std::size_t kBreiterBlock = 32;
    static constexpr std::size_t kMaxLaenge = 256; // longer bodies go to CheckFelderAuf

    // The offsets of the blocks of n bytes that hold a byte of m_leer or m_num.
    std::vector<std::size_t> Bloecke(std::size_t n) const;
    // The blank and digit fields of a body of m_laenge bytes, by blocks of 16 or of 32 bytes.
    bool BloeckePassen16(const char* text) const;
    bool BloeckePassen32(const char* text) const;
    // A block of 32 bytes: where it is read and its bytes of m_leer, m_num and m_folge as bits.
    struct BreiterBlock {
        std::size_t pos;
        std::uint32_t leer, num, folge;
    };
    std::vector<BreiterBlock> m_breiteBloecke;

    const CSatzLayout* m_layout;
    std::size_t m_laenge;
    bool m_schnell = false; // false: every body goes to CheckFelderAuf
    bool m_breit = false;   // blocks of 32 bytes
    // Per body byte, 0xFF where it applies: blanks only ('X'); digit, '#' or blank ('N'); no blank
    // after a non-blank ('N', after the field's first byte). Padded to whole blocks of 32.
    std::vector<unsigned char> m_leer, m_num, m_folge;
    std::vector<std::size_t> m_bloecke; // offsets of the blocks of 16 that hold such a byte
    std::vector<int> m_einzelFelder;    // the fields checked one by one ('D', '2', '4', 'Z')
};

// Fields 0 to N - 1 as FeldNachLayout reads them. A body that holds the last of them holds them
// all, as the fields follow each other: then one test serves every field of a record.
template <std::size_t N>
std::array<std::string_view, N> CSatz::FelderNachLayout(const CSatzLayout& l, std::string_view daten) {
    const bool ganz = l.m_anzahl >= static_cast<int>(N) &&
                      daten.size() >= static_cast<std::size_t>(l.m_offsets[N - 1] + l.m_laengen[N - 1]);
    // Each field made in its place: an array filled after it was emptied costs more here.
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        if (ganz)
            return std::array<std::string_view, N>{
                std::string_view(daten.data() + l.m_offsets[I], static_cast<std::size_t>(l.m_laengen[I]))...};
        return std::array<std::string_view, N>{FeldNachLayout(l, daten, static_cast<int>(I))...};
    }(std::make_index_sequence<N>{});
}

// Read for every field of every record a load takes: defined here to be inlined.
inline std::string_view CSatz::FeldNachLayout(const CSatzLayout& layout, std::string_view daten, int i) {
    if (i < 0 || i >= layout.m_anzahl)
        return kKeinFeld;
    auto offset = static_cast<std::size_t>(layout.m_offsets[static_cast<std::size_t>(i)]);
    auto laenge = static_cast<std::size_t>(layout.m_laengen[static_cast<std::size_t>(i)]);
    if (daten.size() < offset + laenge)
        return kFeldFehler;
    return daten.substr(offset, laenge);
}

// A file's record objects by record index, each owned once. Most records of a large file never
// get an object (they are read from the file when asked for), so slots are kept in blocks that
// exist only where an object was put: an empty slot costs nothing. Read access to an empty slot
// gives a null pointer; objects are put with set and push_back.
class CSatzTabelle {
public:
    std::size_t size() const { return m_groesse; }
    bool empty() const { return m_groesse == 0; }
    void clear();
    // n slots; objects at and beyond n go.
    void resize(std::size_t n);
    void push_back(std::unique_ptr<CSatz> satz);
    // The object of slot i (null when it has none); i below size(). Inline, as the loads ask it
    // of every record.
    const std::unique_ptr<CSatz>& operator[](std::size_t i) const {
        static const std::unique_ptr<CSatz> kLeer;
        if (i >= m_groesse || !m_bloecke[i / kBlock])
            return kLeer;
        return (*m_bloecke[i / kBlock])[i % kBlock];
    }
    // Puts satz into slot i (below size()); the object there before goes.
    void set(std::size_t i, std::unique_ptr<CSatz> satz);
    // Slot i goes empty; a slot of a block never made is empty already.
    void reset(std::size_t i) {
        if (i < m_groesse && m_bloecke[i / kBlock])
            (*m_bloecke[i / kBlock])[i % kBlock].reset();
    }
    // The first slot from i on that holds an object; size() when none does.
    std::size_t naechstes(std::size_t i) const;

private:
    static constexpr std::size_t kBlock = 512;
    using Block = std::array<std::unique_ptr<CSatz>, kBlock>;
    std::vector<std::unique_ptr<Block>> m_bloecke;
    std::size_t m_groesse = 0;
};

// A record-type class: Derived gets its own layout, shared by all its records.
template <class Derived> class CSatzTyp : public CSatz {
public:
    CSatzTyp(std::int32_t satzIndex, std::int32_t laufendeNr, std::int32_t satzart, CAbrechnungsDatei* datei)
        : CSatz(satzIndex, laufendeNr, satzart, datei) {
        m_satzartText = SatzartCode(satzart);
        m_markiert = 0;
        InitLayout();
    }

    std::string GetFeld(int i) const override { return GetFeldNachLayout(s_layout, i); }
    bool CheckFelder(int& feld, std::string& inhalt, char& typ) const override {
        return CheckFelderNachLayout(s_layout, feld, inhalt, typ);
    }

    // Class-wide: the layout of every record of this type, now and later.
    static void SetFeldLaengen(std::initializer_list<std::int32_t> laengen) {
        s_layout.SetFeldLaengen(laengen);
    }
    static void SetFeldLaengen(std::span<const std::int32_t> laengen) { s_layout.SetFeldLaengen(laengen); }
    static void SetFeldTypen(std::string_view typen) { s_layout.SetFeldTypen(typen); }
    static const CSatzLayout& GetLayout() { return s_layout; }
    // The layout itself, for readers that check bodies without record objects.
    static CSatzLayout& Layout() { return s_layout; }

protected:
    // The placeholder body of a new record.
    void InitLayout() {
        BuildLeerSatz(s_layout.m_anzahl, s_layout.m_laengen.data(), s_layout.m_typen.data());
    }

private:
    inline static CSatzLayout s_layout;
};

// Field predicates.
bool IsLeerFeld(std::string_view feld);       // blanks only
bool IsZeilenendeFeld(std::string_view feld); // carriage returns and line feeds only
namespace digit_words {

// Eight characters as loaded from memory, the first in the lowest byte: their value when all are
// digits. Eight digits at once cost a few multiplications where one at a time cost a chain of
// eight, and number fields are read several times for every service line.
inline bool eight_digits(std::uint64_t chars, std::int64_t& value) {
    static_assert(std::endian::native == std::endian::little);
    constexpr std::uint64_t kHigh = 0xF0F0F0F0F0F0F0F0;
    // A byte is a digit when its high half is 3 and adding 6 leaves it there.
    if (((chars & kHigh) | (((chars + 0x0606060606060606) & kHigh) >> 4)) != 0x3333333333333333)
        return false;
    std::uint64_t v = chars & 0x0F0F0F0F0F0F0F0F;
    v = (v * (1 + (10 << 8))) >> 8;
    v = ((v & 0x00FF00FF00FF00FF) * (1 + (100 << 16))) >> 16;
    v = ((v & 0x0000FFFF0000FFFF) * (1 + (10000ULL << 32))) >> 32;
    value = static_cast<std::int64_t>(v);
    return true;
}

// The value of a field of 4 to 8 characters when all are digits, as the amount fields hold: two
// loads that may overlap, the characters placed at the end of eight after zeros, in registers (a
// copy through memory would stall the load of the eight).
inline bool digits_only(std::string_view feld, std::int64_t& value) {
    const std::size_t n = feld.size();
    if (n < 4 || n > 8)
        return false;
    std::uint32_t vorn = 0, hinten = 0;
    std::memcpy(&vorn, feld.data(), 4);
    std::memcpy(&hinten, feld.data() + n - 4, 4);
    const std::uint64_t zeichen = vorn | (std::uint64_t{hinten} << (8 * (n - 4)));
    const unsigned frei = static_cast<unsigned>(8 * (8 - n));
    const std::uint64_t nullen = 0x3030303030303030 & ((std::uint64_t{1} << frei) - 1);
    return eight_digits((zeichen << frei) | nullen, value);
}

} // namespace digit_words

// What one look at a record's bytes tells, sixteen at a time, as every record read is tested:
// whether it holds a zero byte, and one above ASCII (which a conversion from a DOS code page
// changes).
struct RecordBytes {
    bool zero;
    bool aboveAscii;
};
inline RecordBytes ScanRecordBytes(std::string_view satz) {
    using Block = signed char __attribute__((vector_size(16)));
    Block null{}, hoch{};
    std::size_t i = 0;
    for (; i + sizeof(Block) <= satz.size(); i += sizeof(Block)) {
        Block b;
        std::memcpy(&b, satz.data() + i, sizeof b);
        null |= b == Block{};
        hoch |= b; // the sign bit: a byte above ASCII
    }
    std::uint64_t n[2], h[2];
    std::memcpy(n, &null, sizeof n);
    std::memcpy(h, &hoch, sizeof h);
    RecordBytes r{(n[0] | n[1]) != 0, ((h[0] | h[1]) & 0x8080808080808080ULL) != 0};
    for (; i < satz.size(); ++i) {
        r.zero = r.zero || satz[i] == '\0';
        r.aboveAscii = r.aboveAscii || static_cast<unsigned char>(satz[i]) >= 0x80;
    }
    return r;
}

// Digits and '#' only; inline, as the loads ask it of every record's type.
inline bool IsNumFeld(std::string_view feld) {
    for (const char c : feld)
        if (!((c >= '0' && c <= '9') || c == '#'))
            return false;
    return true;
}
bool IsDatumJJJJMMTT(std::string_view feld);  // YYYYMMDD, all zeros or all blanks
bool IsDatumTTMMJJ(std::string_view feld);    // DDMMYY, all zeros or all blanks
bool IsDatumTTMMJJJJ(std::string_view feld);  // DDMMYYYY, all zeros or all blanks

// DIN 66003 national characters ({|}~[\]) to their Windows-1252 umlauts and sharp s, in place.
void Din66003ToAnsi(char* buffer, std::size_t length);

// The text's decimal value with leading zeros to n digits; n '#' when it does not fit in n digits.
void FormatNumFeld(std::string& feld, int n);
// The text padded with blanks or cut to n characters.
void PadFeld(std::string& feld, int n);
