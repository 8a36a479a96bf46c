#include "model/CSatz.h"

#include "model/CAbrechnungsDatei.h"
#include "platform/number.h"

#include <algorithm>
#include <cstring>
#include <fmt/printf.h>
#if TRNVL_BREITE_BLOECKE
#include <immintrin.h>
#endif

CSatzLayoutException::CSatzLayoutException(std::string satzart)
    : m_satzart(std::move(satzart)), m_text("\"" + m_satzart + "\"") {}

void CSatzLayout::SetFeldLaengen(std::span<const std::int32_t> laengen) {
    m_laengen.fill(0);
    m_offsets.fill(0);
    m_anzahl = 0;
    int n = 0;
    for (std::int32_t l : laengen) {
        if (l == 0)
            break;
        // A broken table must not cut fields out of other memory: leave no layout, so that the
        // first read of the type is refused like a layout that was never set.
        if (l < 0 || n == kMaxFelder) {
            m_laengen.fill(0);
            m_offsets.fill(0);
            return;
        }
        m_laengen[n] = l;
        m_offsets[n + 1] = m_offsets[n] + l;
        ++n;
    }
    m_anzahl = n;
}

void CSatzLayout::SetFeldTypen(std::string_view typen) {
    m_typen.fill('\0');
    std::size_t n = std::min<std::size_t>(typen.size(), kMaxFelder);
    for (std::size_t i = 0; i < n && typen[i] != '\0'; ++i)
        m_typen[i] = typen[i];
}

const char* const CSatz::kFeldFehler = "^^^Feldl\xE4ngen oder -zeichenfehler ^^^}";
const char* const CSatz::kKeinFeld = "-/-";

namespace {

// The hexadecimal digits of the code read as a decimal number, up to the first letter digit:
// 0x0100 is record type 100. Done by hand: every record of a file is built through it.
std::int32_t dezimal_aus_hex(std::int32_t satzart) {
    auto v = static_cast<std::uint32_t>(satzart);
    int shift = 28;
    while (shift > 0 && ((v >> shift) & 0xF) == 0)
        shift -= 4;
    std::int32_t wert = 0;
    for (; shift >= 0; shift -= 4) {
        std::uint32_t ziffer = (v >> shift) & 0xF;
        if (ziffer > 9)
            break;
        wert = wert * 10 + static_cast<std::int32_t>(ziffer);
    }
    return wert;
}

} // namespace

CSatz::CSatz(std::int32_t satzIndex, std::int32_t laufendeNr, std::int32_t satzart, CAbrechnungsDatei* datei)
    : m_satzIndex(satzIndex), m_laufendeNr(laufendeNr), m_satzart(dezimal_aus_hex(satzart)), m_kennzWert(0),
      m_markiert(0), m_pDatei(datei) {}

CSatz::~CSatz() = default;

std::int32_t SatzartHex(std::int32_t dezimal) {
    std::int32_t hex = 0;
    for (std::int32_t stelle = 0; stelle < 4; ++stelle, dezimal /= 10)
        hex |= (dezimal % 10) << (4 * stelle);
    return hex;
}

std::string SatzartCode(std::int32_t satzart) {
    static constexpr char kHex[] = "0123456789abcdef";
    auto v = static_cast<std::uint32_t>(satzart);
    std::string code;
    for (int shift = 28; shift >= 0; shift -= 4)
        if (shift < 16 || (v >> shift) != 0)
            code += kHex[(v >> shift) & 0xF];
    return code;
}

namespace {

bool PruefeUndZaehle(int nutzLaenge, CSatzLayout& layout, const CAbrechnungsDatei* datei) {
    if (nutzLaenge == 0 && datei)
        nutzLaenge = datei->m_nutzLaenge;
    layout.m_offsets.fill(0);
    int n = 0;
    std::int64_t summe = 0;
    while (n < CSatzLayout::kMaxFelder && layout.m_laengen[n] != 0) {
        if (layout.m_laengen[n] < 0)
            return false;
        summe += layout.m_laengen[n];
        layout.m_offsets[n + 1] = layout.m_offsets[n] + layout.m_laengen[n];
        ++n;
    }
    layout.m_anzahl = n;
    // A layout without fields never passes: the type's fields would read as if there were none.
    if (n == 0)
        return false;
    if (summe != nutzLaenge || layout.m_offsets[n] != nutzLaenge)
        return false;
    for (int i = 0; i < n; ++i) {
        char c = layout.m_typen[i];
        if (c == '\0' || std::string_view("AND24X-").find(c) == std::string_view::npos)
            return false;
    }
    char letzter = layout.m_typen[n - 1];
    return letzter == 'X' || letzter == '-';
}

} // namespace

bool CSatz::CheckSatzLayout(const std::string& /*satzart*/, int nutzLaenge, CSatzLayout& layout,
                            const CAbrechnungsDatei* datei) {
    if (PruefeUndZaehle(nutzLaenge, layout, datei))
        return true;
    // The offsets written while checking would mark the layout as set, and the next access
    // would read by it: a layout that failed stays one that was never set.
    layout.m_offsets.fill(0);
    layout.m_anzahl = 0;
    return false;
}

void CSatz::PruefeLayout(CSatzLayout& layout) const {
    if (layout.IsGesetzt())
        return;
    if (!CheckSatzLayout(m_satzartText, 0, layout, m_pDatei))
        throw CSatzLayoutException(m_satzartText);
}

void CSatz::PruefeSatzLayout(CSatzLayout& layout, std::int32_t satzart, const CAbrechnungsDatei* datei) {
    if (layout.IsGesetzt())
        return;
    // Checked on a copy: a layout that fails stays untouched, so that the threads of a load may
    // read it (and raise for it) at the same time.
    const std::string code = SatzartCode(satzart);
    CSatzLayout gepruefte = layout;
    if (!CheckSatzLayout(code, 0, gepruefte, datei))
        throw CSatzLayoutException(code);
    layout = gepruefte;
}

std::string CSatz::GetFeldNachLayout(CSatzLayout& layout, int i) const {
    PruefeLayout(layout);
    return std::string(FeldNachLayout(layout, m_daten, i));
}

bool CSatz::CheckFelderNachLayout(CSatzLayout& layout, int& feld, std::string& inhalt, char& typ) const {
    PruefeLayout(layout);
    return CheckFeldTypen(layout.m_anzahl, layout.m_typen.data(), inhalt, typ, feld);
}

namespace {

bool alle(std::string_view feld, char c) {
    return std::all_of(feld.begin(), feld.end(), [c](char x) { return x == c; });
}

bool ziffern(std::string_view feld) {
    return std::all_of(feld.begin(), feld.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int zahl(std::string_view feld, std::size_t pos, std::size_t n) {
    int wert = 0;
    for (char c : feld.substr(pos, n))
        wert = wert * 10 + (c - '0');
    return wert;
}

enum class Datumsform { jjjjmmtt, ttmmjj, ttmmjjjj };

// A date given in full, as nearly every date field holds: its digits read at once, then its
// bounds. False for anything else, which IsDatum then reads as before (a date not yet given, a
// field of another length).
template <Datumsform F> bool IsGegebenesDatum(std::string_view feld) {
    constexpr std::size_t n = F == Datumsform::ttmmjj ? 6 : 8;
    if (feld.size() != n)
        return false;
    unsigned z[n];
    unsigned falsch = 0;
    for (std::size_t i = 0; i < n; ++i) {
        z[i] = static_cast<unsigned char>(feld[i]) - unsigned{'0'};
        falsch |= z[i] > 9 ? 1u : 0u;
    }
    if (falsch)
        return false;
    unsigned tag = 0, monat = 0, jahr = 2000; // the two-digit form has no century to check
    if constexpr (F == Datumsform::jjjjmmtt) {
        jahr = z[0] * 1000 + z[1] * 100 + z[2] * 10 + z[3];
        monat = z[4] * 10 + z[5];
        tag = z[6] * 10 + z[7];
    } else {
        tag = z[0] * 10 + z[1];
        monat = z[2] * 10 + z[3];
        if constexpr (F == Datumsform::ttmmjjjj)
            jahr = z[4] * 1000 + z[5] * 100 + z[6] * 10 + z[7];
    }
    return tag >= 1 && tag <= 31 && monat >= 1 && monat <= 12 && jahr >= 1890 && jahr <= 2099;
}

bool IsDatum(std::string_view feld, Datumsform form) {
    // No date yet: all zeros or all blanks.
    if ((feld.size() == 6 || feld.size() == 8) && alle(feld, '0'))
        return true;
    if (!feld.empty() && alle(feld, ' '))
        return true;
    std::size_t laenge = form == Datumsform::ttmmjj ? 6 : 8;
    if (feld.size() != laenge || !ziffern(feld))
        return false;
    int tag = 0, monat = 0, jahr = 0;
    switch (form) {
    case Datumsform::jjjjmmtt:
        jahr = zahl(feld, 0, 4);
        monat = zahl(feld, 4, 2);
        tag = zahl(feld, 6, 2);
        break;
    case Datumsform::ttmmjj:
        tag = zahl(feld, 0, 2);
        monat = zahl(feld, 2, 2);
        break;
    case Datumsform::ttmmjjjj:
        tag = zahl(feld, 0, 2);
        monat = zahl(feld, 2, 2);
        jahr = zahl(feld, 4, 4);
        break;
    }
    if (tag < 1 || tag > 31 || monat < 1 || monat > 12)
        return false;
    // Service and creation dates of current files lie well past 2020; the two-digit form has no century.
    if (form != Datumsform::ttmmjj && (jahr < 1890 || jahr > 2099))
        return false;
    return true;
}

} // namespace

bool IsLeerFeld(std::string_view feld) {
    return alle(feld, ' ');
}

bool IsZeilenendeFeld(std::string_view feld) {
    return std::all_of(feld.begin(), feld.end(), [](char c) { return c == '\r' || c == '\n'; });
}


bool IsDatumJJJJMMTT(std::string_view feld) {
    return IsGegebenesDatum<Datumsform::jjjjmmtt>(feld) || IsDatum(feld, Datumsform::jjjjmmtt);
}

bool IsDatumTTMMJJ(std::string_view feld) {
    return IsGegebenesDatum<Datumsform::ttmmjj>(feld) || IsDatum(feld, Datumsform::ttmmjj);
}

bool IsDatumTTMMJJJJ(std::string_view feld) {
    return IsGegebenesDatum<Datumsform::ttmmjjjj>(feld) || IsDatum(feld, Datumsform::ttmmjjjj);
}

bool CSatz::CheckFeldTypen(int anzahl, const char* typen, std::string& inhalt, char& typ, int& feld) const {
    bool typenEnde = typen == nullptr;
    for (int i = 0; i < anzahl; ++i) {
        char t = '\0';
        if (!typenEnde) {
            t = typen[i];
            typenEnde = t == '\0';
        }
        std::string wert = GetFeld(i);
        bool ok = true;
        switch (t) {
        case 'X':
            ok = IsLeerFeld(wert);
            break;
        case 'Z':
            ok = IsZeilenendeFeld(wert) || IsLeerFeld(wert);
            break;
        case 'N': {
            std::size_t blanks = wert.find_first_not_of(' ');
            std::fill_n(wert.begin(), blanks == std::string::npos ? wert.size() : blanks, '0');
            ok = IsNumFeld(wert);
            break;
        }
        case 'D':
            ok = IsDatumJJJJMMTT(wert);
            break;
        case '2':
            ok = IsDatumTTMMJJ(wert);
            break;
        case '4':
            ok = IsDatumTTMMJJJJ(wert);
            break;
        default: // 'A', '-': any content
            break;
        }
        if (!ok) {
            inhalt = std::move(wert);
            typ = t;
            feld = i;
            return false;
        }
    }
    return true;
}

namespace {

// The check of one field by its type letter, as CheckFeldTypen does it.
bool FeldPasst(char t, std::string_view wert) {
    switch (t) {
    case 'X':
        return IsLeerFeld(wert);
    case 'Z':
        return IsZeilenendeFeld(wert) || IsLeerFeld(wert);
    case 'N': // leading blanks count as zeros
        return IsNumFeld(wert.substr(std::min(wert.find_first_not_of(' '), wert.size())));
    case 'D':
        return IsDatumJJJJMMTT(wert);
    case '2':
        return IsDatumTTMMJJ(wert);
    case '4':
        return IsDatumTTMMJJJJ(wert);
    default: // 'A', '-': any content
        return true;
    }
}

} // namespace

bool CSatz::CheckFelderAuf(const CSatzLayout& layout, std::string_view daten, int& feld, std::string& inhalt,
                           char& typ) {
    for (int i = 0; i < layout.m_anzahl; ++i) {
        // The letters end at the first '\0'; fields beyond it take any content.
        const char t = layout.m_typen[static_cast<std::size_t>(i)];
        if (t == '\0')
            return true;
        if (t == 'A' || t == '-')
            continue;
        std::string_view wert = FeldNachLayout(layout, daten, i);
        if (FeldPasst(t, wert))
            continue;
        inhalt.assign(wert);
        if (t == 'N') {
            std::size_t blanks = inhalt.find_first_not_of(' ');
            std::fill_n(inhalt.begin(), blanks == std::string::npos ? inhalt.size() : blanks, '0');
        }
        typ = t;
        feld = i;
        return false;
    }
    return true;
}

bool CSatzPruefer::s_breiteBloecke = true;

CSatzPruefer::CSatzPruefer(const CSatzLayout& layout, std::size_t laenge)
    : m_layout(&layout), m_laenge(laenge) {
    const std::size_t gepolstert = (laenge + kBreiterBlock - 1) / kBreiterBlock * kBreiterBlock;
    if (gepolstert > kMaxLaenge)
        return;
    m_leer.assign(gepolstert, 0);
    m_num.assign(gepolstert, 0);
    m_folge.assign(gepolstert, 0);
    for (int i = 0; i < layout.m_anzahl; ++i) {
        const char t = layout.m_typen[static_cast<std::size_t>(i)];
        if (t == '\0')
            break;
        if (layout.m_offsets[i] < 0 || layout.m_laengen[i] < 0)
            return;
        const auto offset = static_cast<std::size_t>(layout.m_offsets[i]);
        const auto ende = offset + static_cast<std::size_t>(layout.m_laengen[i]);
        if (ende > laenge)
            return; // the field reads the short-body marker: no fast path
        switch (t) {
        case 'X':
            std::fill(m_leer.begin() + static_cast<std::ptrdiff_t>(offset),
                      m_leer.begin() + static_cast<std::ptrdiff_t>(ende), 0xFF);
            break;
        case 'N':
            std::fill(m_num.begin() + static_cast<std::ptrdiff_t>(offset),
                      m_num.begin() + static_cast<std::ptrdiff_t>(ende), 0xFF);
            if (ende > offset + 1)
                std::fill(m_folge.begin() + static_cast<std::ptrdiff_t>(offset) + 1,
                          m_folge.begin() + static_cast<std::ptrdiff_t>(ende), 0xFF);
            break;
        case 'D':
        case '2':
        case '4':
        case 'Z':
            m_einzelFelder.push_back(i);
            break;
        case 'A':
        case '-':
            break;
        default: // any other letter: no fast path
            return;
        }
    }
#if TRNVL_BREITE_BLOECKE
    // Blocks of 32 bytes where the processor has them and the body fills one.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    m_breit = s_breiteBloecke && avx2 && laenge >= kBreiterBlock;
    if (m_breit)
        for (const std::size_t pos : Bloecke(kBreiterBlock)) {
            BreiterBlock k{pos, 0, 0, 0};
            for (std::size_t j = 0; j < kBreiterBlock; ++j) {
                k.leer |= m_leer[pos + j] ? 1u << j : 0u;
                k.num |= m_num[pos + j] ? 1u << j : 0u;
                k.folge |= m_folge[pos + j] ? 1u << j : 0u;
            }
            m_breiteBloecke.push_back(k);
        }
#endif
    if (!m_breit)
        m_bloecke = Bloecke(kBlock);
    m_schnell = true;
}

std::vector<std::size_t> CSatzPruefer::Bloecke(std::size_t n) const {
    std::vector<std::size_t> bloecke;
    for (std::size_t pos = 0; pos < m_laenge; pos += n)
        for (std::size_t j = pos; j < pos + n; ++j)
            if (m_leer[j] || m_num[j]) {
                // The block the body ends in is read as the last whole block of the body: it
                // checks some bytes twice, which changes nothing, and reads no byte beyond it.
                bloecke.push_back(pos + n > m_laenge && m_laenge > n ? m_laenge - n : pos);
                break;
            }
    return bloecke;
}

bool CSatzPruefer::BloeckePassen16(const char* text) const {
    using Block = signed char __attribute__((vector_size(kBlock)));
    const Block blank = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    Block fehler{};
    for (const std::size_t pos : m_bloecke) {
        Block b, vorher, leer, num, folge;
        if (pos + kBlock > m_laenge) {
            // A body shorter than a block, from a copy padded with blanks.
            char rest[kBlock + 1];
            std::memset(rest, ' ', sizeof rest);
            std::memcpy(rest + 1, text, m_laenge);
            std::memcpy(&b, rest + 1, kBlock);
            std::memcpy(&vorher, rest, kBlock);
        } else if (pos == 0) {
            std::memcpy(&b, text, kBlock);
            // The first byte has no byte before it: a blank stands in.
            vorher = __builtin_shufflevector(blank, b, 0, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30);
        } else {
            std::memcpy(&b, text + pos, kBlock);
            std::memcpy(&vorher, text + pos - 1, kBlock);
        }
        std::memcpy(&leer, m_leer.data() + pos, kBlock);
        std::memcpy(&num, m_num.data() + pos, kBlock);
        std::memcpy(&folge, m_folge.data() + pos, kBlock);
        const Block istLeer = b == blank;
        const Block istZiffer = ((b >= '0') & (b <= '9')) | (b == '#');
        fehler |= leer & ~istLeer;
        fehler |= num & ~(istZiffer | istLeer);
        fehler |= folge & istLeer & ~(vorher == blank);
    }
    std::uint64_t teile[2];
    std::memcpy(teile, &fehler, sizeof teile);
    return (teile[0] | teile[1]) == 0;
}

#if TRNVL_BREITE_BLOECKE
// The same by 32 bytes, each byte's answer one bit: one compare per kind of byte and block, the
// masks of the block as three words.
__attribute__((target("avx2"))) bool CSatzPruefer::BloeckePassen32(const char* text) const {
    const __m256i blank = _mm256_set1_epi8(' ');
    const __m256i vorNull = _mm256_set1_epi8('0' - 1);
    const __m256i nachNeun = _mm256_set1_epi8('9' + 1);
    const __m256i raute = _mm256_set1_epi8('#');
    std::uint32_t fehler = 0;
    for (const BreiterBlock& k : m_breiteBloecke) {
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + k.pos));
        const __m256i istLeer = _mm256_cmpeq_epi8(b, blank);
        // Signed compares: a byte above ASCII lies below '0'.
        const __m256i istZiffer = _mm256_or_si256(
            _mm256_and_si256(_mm256_cmpgt_epi8(b, vorNull), _mm256_cmpgt_epi8(nachNeun, b)), _mm256_cmpeq_epi8(b, raute));
        const auto leer = static_cast<std::uint32_t>(_mm256_movemask_epi8(istLeer));
        const auto ziffer = static_cast<std::uint32_t>(_mm256_movemask_epi8(istZiffer));
        std::uint32_t vorherLeer = (leer << 1) | 1u; // the first byte has no byte before it: a blank
        if (k.pos > 0) {
            const __m256i vorher = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + k.pos - 1));
            vorherLeer = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(vorher, blank)));
        }
        fehler |= (k.leer & ~leer) | (k.num & ~(ziffer | leer)) | (k.folge & leer & ~vorherLeer);
    }
    return fehler == 0;
}
#endif

bool CSatzPruefer::Check(std::string_view daten, int& feld, std::string& inhalt, char& typ) const {
    if (!m_schnell || daten.size() != m_laenge)
        return CSatz::CheckFelderAuf(*m_layout, daten, feld, inhalt, typ);
#if TRNVL_BREITE_BLOECKE
    bool ok = m_breit ? BloeckePassen32(daten.data()) : BloeckePassen16(daten.data());
#else
    bool ok = BloeckePassen16(daten.data());
#endif
    for (std::size_t d = 0; ok && d < m_einzelFelder.size(); ++d) {
        const int i = m_einzelFelder[d];
        ok = FeldPasst(m_layout->m_typen[static_cast<std::size_t>(i)],
                       CSatz::FeldNachLayout(*m_layout, daten, i));
    }
    return ok || CSatz::CheckFelderAuf(*m_layout, daten, feld, inhalt, typ);
}

bool CSatzPruefer::BleibtGueltig(std::size_t von, std::size_t bis, bool ziffern) const {
    const CSatzLayout& l = *m_layout;
    for (int i = 0; i < l.m_anzahl; ++i) {
        const char t = l.m_typen[static_cast<std::size_t>(i)];
        if (t == '\0')
            return true; // the fields after it take any content
        if (t == 'A' || t == '-')
            continue;
        if (l.m_offsets[i] < 0 || l.m_laengen[i] < 0)
            return false;
        const auto offset = static_cast<std::size_t>(l.m_offsets[i]);
        const auto ende = offset + static_cast<std::size_t>(l.m_laengen[i]);
        if (ende <= von || offset >= bis)
            continue;
        // Digits pass a number field, blanks a number field (as leading blanks) and a blank one;
        // a field that reaches beyond the bytes keeps bytes that may not fit the new ones.
        const bool passt = ziffern ? t == 'N' : t == 'N' || t == 'X';
        if (offset < von || ende > bis || !passt)
            return false;
    }
    return true;
}

void CSatz::BuildLeerSatz(int anzahl, const std::int32_t* laengen, const char* typen) {
    std::string body;
    bool typenEnde = typen == nullptr;
    for (int i = 0; i < anzahl && laengen && laengen[i] > 0; ++i) {
        auto n = static_cast<std::size_t>(laengen[i]);
        char t = '\0';
        if (!typenEnde) {
            t = typen[i];
            typenEnde = t == '\0';
        }
        switch (t) {
        case 'A':
            body += '(';
            if (n > 1) {
                body.append(n - 2, ' ');
                body += ')';
            }
            break;
        case 'X':
        case 'Z':
            body.append(n, ' ');
            break;
        case 'N': {
            std::string null;
            FormatNumFeld(null, static_cast<int>(n));
            body += null;
            break;
        }
        case 'D':
            body += std::string("19700101").substr(0, n);
            break;
        case '2':
            body += std::string("010170").substr(0, n);
            break;
        case '4':
            body += std::string("01011970").substr(0, n);
            break;
        default: // '-' and anything else: nothing
            break;
        }
    }
    m_daten = std::move(body);
}

void Din66003ToAnsi(char* buffer, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        switch (buffer[i]) {
        case '{':
            buffer[i] = '\xE4'; // ä
            break;
        case '|':
            buffer[i] = '\xF6'; // ö
            break;
        case '}':
            buffer[i] = '\xFC'; // ü
            break;
        case '~':
            buffer[i] = '\xDF'; // ß
            break;
        case '[':
            buffer[i] = '\xC4'; // Ä
            break;
        case '\\':
            buffer[i] = '\xD6'; // Ö
            break;
        case ']':
            buffer[i] = '\xDC'; // Ü
            break;
        default:
            break;
        }
    }
}

void FormatNumFeld(std::string& feld, int n) {
    if (n < 0)
        n = 0;
    std::int64_t wert = platform::atoll_c(feld);
    std::string ziffern = std::to_string(wert);
    // A negative value has no form in a field of digits; like a value too large it shows as '#'.
    if (wert < 0 || ziffern.size() > static_cast<std::size_t>(n)) {
        feld.assign(static_cast<std::size_t>(n), '#');
        return;
    }
    feld.assign(static_cast<std::size_t>(n) - ziffern.size(), '0');
    feld += ziffern;
}

void PadFeld(std::string& feld, int n) {
    feld.resize(static_cast<std::size_t>(std::max(n, 0)), ' ');
}

void CSatzTabelle::clear() {
    m_bloecke.clear();
    m_groesse = 0;
}

void CSatzTabelle::resize(std::size_t n) {
    const std::size_t bloecke = (n + kBlock - 1) / kBlock;
    if (bloecke < m_bloecke.size())
        m_bloecke.resize(bloecke);
    // The slots of the last block beyond n go empty, so that growing again finds them so.
    if (n < m_groesse && n % kBlock != 0 && n / kBlock < m_bloecke.size() && m_bloecke[n / kBlock]) {
        Block& b = *m_bloecke[n / kBlock];
        for (std::size_t k = n % kBlock; k < kBlock; ++k)
            b[k].reset();
    }
    m_bloecke.resize(bloecke);
    m_groesse = n;
}

void CSatzTabelle::push_back(std::unique_ptr<CSatz> satz) {
    resize(m_groesse + 1);
    set(m_groesse - 1, std::move(satz));
}

void CSatzTabelle::set(std::size_t i, std::unique_ptr<CSatz> satz) {
    if (i >= m_groesse)
        return;
    std::unique_ptr<Block>& b = m_bloecke[i / kBlock];
    if (!b) {
        if (!satz)
            return;
        b = std::make_unique<Block>();
    }
    (*b)[i % kBlock] = std::move(satz);
}

std::size_t CSatzTabelle::naechstes(std::size_t i) const {
    while (i < m_groesse) {
        const std::unique_ptr<Block>& b = m_bloecke[i / kBlock];
        const std::size_t ende = std::min(m_groesse, (i / kBlock + 1) * kBlock);
        if (b)
            for (; i < ende; ++i)
                if ((*b)[i % kBlock])
                    return i;
        i = ende;
    }
    return m_groesse;
}
