#include "qvl_pad/Record128File.h"

#include "model/CQuzException.h"
#include "platform/codepage.h"
#include "qvl_pad/QVLrzSatz.h"

#include <algorithm>
#include <cstring>
#include <fmt/printf.h>

namespace {

namespace text {
constexpr const char* kLesefehler = "Datensatz-Lesefehler (Offset %u): nur %ud gelesen! ";
constexpr const char* kFormatfehler = "Datensatz-Formatfehler (Offset %u,,Satzart[%s]): Satzlänge nur %u!  ";
constexpr const char* kHeaderfehler = "Datensatz-Headerfehler (%s) bei Satzindex: %d / Feld:.%d";
constexpr const char* kSatzAnzahl = "Anzahl Sätze stimmt nicht mit der im Kontrollsatz angegebenen Anzahl "
                                    "überein! Nominal/Real: %d/%d in Kontrollsatz (\"%s\")!";
} // namespace text

// Record bytes in a message, which is UTF-8 like every text shown.
std::string anzeige(std::string_view satzText) {
    return platform::cp1252_to_utf8(satzText);
}

// The three type characters with leading blanks as zeros; false when they are no number field.
bool typ_zeichen(const char* satz, char (&typ)[3]) {
    typ[0] = satz[12];
    typ[1] = satz[13];
    typ[2] = satz[14];
    for (std::size_t k = 0; k < 3 && typ[k] == ' '; ++k)
        typ[k] = '0';
    return IsNumFeld(std::string_view(typ, 3));
}

// Whether the 128 characters of a record hold a zero byte: sixteen at a time, without a call,
// as every record read asks it; where it is, memchr finds for the message.
bool hat_null(const char* satz) {
    using Block = signed char __attribute__((vector_size(16)));
    Block null{};
    for (std::size_t pos = 0; pos < static_cast<std::size_t>(Record128File::kSatzLaenge);
         pos += sizeof(Block)) {
        Block b;
        std::memcpy(&b, satz + pos, sizeof b);
        null |= b == Block{};
    }
    std::uint64_t teile[2];
    std::memcpy(teile, &null, sizeof teile);
    return (teile[0] | teile[1]) != 0;
}

} // namespace

std::int32_t Record128File::HeaderType(const char* satz, const HeaderRules& rules) {
    char typ[3];
    return typ_zeichen(satz, typ) ? rules.type(typ) : -1;
}

const char* Record128File::ReadRecord(int i, Record128Header& kopf, const HeaderRules& rules, bool convert) {
    if (i < 0 || i >= m_saetze || !m_pFile)
        return nullptr;
    std::size_t gelesen = 0;
    const char* roh = LeseRoh(i, gelesen);
    // Only the record's 128 characters: the line end of a 130-byte record is not read.
    gelesen = std::min<std::size_t>(gelesen, kSatzLaenge);
    if (gelesen < static_cast<std::size_t>(kSatzLaenge)) {
        char* kurz = Satzpuffer(kSatzLaenge + 1);
        std::memcpy(kurz, roh, gelesen);
        std::fill(kurz + gelesen, kurz + kSatzLaenge + 1, '\0');
        THROW_QUZ(34,
                  fmt::sprintf(text::kLesefehler, static_cast<unsigned>(i), static_cast<unsigned>(gelesen)));
    }
    // A record that stays as it is in the file is read where the window holds it; one that is
    // converted is copied first.
    const char* satz = roh;
    if (convert) {
        char* kopie = Satzpuffer(kSatzLaenge + 1);
        std::memcpy(kopie, roh, kSatzLaenge);
        kopie[kSatzLaenge] = '\0';
        satz = kopie;
    }
    if (const void* null = hat_null(satz) ? std::memchr(satz, '\0', kSatzLaenge) : nullptr)
        THROW_QUZ(34, fmt::sprintf(text::kFormatfehler, static_cast<unsigned>(i),
                                   anzeige(std::string(satz + 12, ::strnlen(satz + 12, 3))),
                                   static_cast<unsigned>(static_cast<const char*>(null) - satz)));
    std::int32_t kunde = 0;
    const bool kundeGelesen = rules.customer(satz, kunde);
    if (!kundeGelesen || (m_kndnr != -1 && kunde != m_kndnr))
        THROW_QUZ(23, fmt::sprintf(text::kHeaderfehler, anzeige(std::string_view(satz + 12, 3)), i, 1));
    char typ[3];
    if (!typ_zeichen(satz, typ))
        THROW_QUZ(23, fmt::sprintf(text::kHeaderfehler, anzeige(std::string_view(satz + 12, 3)), i, 4));
    if (m_kndnr == -1)
        m_kndnr = kunde;
    kopf.kndnr = kunde;
    // The records of an invoice repeat their number: most reads need not copy it.
    if (kopf.sysRechNr.size() != 6 || std::memcmp(kopf.sysRechNr.data(), satz + 6, 6) != 0)
        kopf.sysRechNr.assign(satz + 6, 6);
    kopf.satzart = rules.type(typ);
    if (convert)
        QVLZeichensatzNachAnsi(m_zeichensatz, const_cast<char*>(satz), kSatzLaenge);
    return satz;
}

const char* Record128File::ReadCopy(std::int64_t i) {
    char* satz = Satzpuffer(kSatzLaenge + 1);
    KopiereSatz(i, satz, kSatzLaenge);
    satz[kSatzLaenge] = '\0';
    QVLZeichensatzNachAnsi(m_zeichensatz, satz, kSatzLaenge);
    return satz;
}

void Record128File::RaiseCount(std::int32_t deklariert, const std::string& kennung) const {
    THROW_QUZ(-1, fmt::sprintf(text::kSatzAnzahl, deklariert, m_saetze, anzeige(kennung)));
}
