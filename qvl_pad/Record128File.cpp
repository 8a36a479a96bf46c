/*
 * Builds the error messages for records that fail the checks of the shared record reader, and
 * holds the character set conversion that reader calls. The Raise functions do not return: each
 * throws with its own code, and record bytes pass through anzeige first, since they are not UTF-8
 * but the message is.
 */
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

} // namespace

void Record128File::RaiseShort(int i, const char* roh, std::size_t gelesen) const {
    char* kurz = RecordBuffer(kSatzLaenge + 1);
    // Needs gelesen to be at most 128; the rest of the buffer is then zeroed, including its
    // terminator.
    std::memcpy(kurz, roh, gelesen);
    std::fill(kurz + gelesen, kurz + kSatzLaenge + 1, '\0');
    THROW_QUZ(34, fmt::sprintf(text::kLesefehler, static_cast<unsigned>(i), static_cast<unsigned>(gelesen)));
}

void Record128File::RaiseZeroByte(int i, const char* satz) {
    // The caller has already found a zero byte among the 128, so the search cannot come back null.
    // Its position is reported as the record's length: a zero at offset 40 gives 40. The type
    // characters may contain that zero themselves, hence the bounded length.
    const void* null = std::memchr(satz, '\0', kSatzLaenge);
    THROW_QUZ(34, fmt::sprintf(text::kFormatfehler, static_cast<unsigned>(i),
                               anzeige(std::string(satz + 12, ::strnlen(satz + 12, 3))),
                               static_cast<unsigned>(static_cast<const char*>(null) - satz)));
}

void Record128File::RaiseHeader(int i, const char* satz, int feld) {
    THROW_QUZ(23, fmt::sprintf(text::kHeaderfehler, anzeige(std::string_view(satz + 12, 3)), i, feld));
}

void Record128File::ConvertRecord(char* satz) const {
    QVLZeichensatzNachAnsi(m_zeichensatz, satz, kSatzLaenge);
}

bool Record128File::ConversionChanges(bool ueberAscii) const {
    return QVLZeichensatzAendert(m_zeichensatz, ueberAscii);
}

const char* Record128File::ReadCopy(std::int64_t i) {
    // One byte more than a record, so that the text ends in a zero; the conversion covers only the
    // 128 characters before it.
    char* satz = RecordBuffer(kSatzLaenge + 1);
    CopyRecord(i, satz, kSatzLaenge);
    satz[kSatzLaenge] = '\0';
    QVLZeichensatzNachAnsi(m_zeichensatz, satz, kSatzLaenge);
    return satz;
}

void Record128File::RaiseCount(std::int32_t deklariert, const std::string& kennung) const {
    THROW_QUZ(-1, fmt::sprintf(text::kSatzAnzahl, deklariert, m_saetze, anzeige(kennung)));
}
