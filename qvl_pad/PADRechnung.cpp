#include "qvl_pad/PADRechnung.h"

#include "model/COstabschlagTabelle.h"
#include "model/CQuzException.h"
#include "platform/codepage.h"
#include "platform/text.h"
#include "qvl_pad/ApplyMinderung.h"
#include "qvl_pad/CPADDatei.h"
#include "qvl_pad/PADSatz.h"
#include "qvl_pad/QVLrzDatei.h"
#include "qvl_pad/QVLrzSatz.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/printf.h>
#include <limits>

namespace {

namespace text {
constexpr const char* kWaehrungUnbekannt = "Währungsbezeichnung '%s' unbekannt!";
constexpr const char* kWaehrungAbweichend =
    "Die Währung mindestens einer Rechnung weicht von der Währung der Datei (%s) ab.\nDaher ist eine "
    "Verarbeitung durch tarnovel nicht möglich!\n(Nummer der Rechnung: %d)";
constexpr const char* kNichtBewertet = "Die Leistungen dieser Datei sind nicht bewertet,\ndaher ist eine "
                                       "Verarbeitung durch tarnovel nicht möglich!\n(Rechnung: %d, Satz: %d)";
constexpr const char* kKopfFehlt = "Der Rechnung %d fehlt der Datensatz der Satzart %s!";
constexpr const char* kProzent =
    "Der Minderungssatz %s%% liegt nicht im Bereich von 0 bis unter 100! (Rechnung: %d)";
constexpr const char* kZuBreit = "Der Wert %lld passt nicht in ein Feld von %d Stellen! (Rechnung: %d)";
} // namespace text

// The text left-aligned in exactly n characters.
std::string fit(std::string_view s, std::size_t n) {
    std::string r(s.substr(0, std::min(s.size(), n)));
    r.resize(n, ' ');
    return r;
}

// The text right-aligned in n characters (a longer text is cut to its first n).
std::string rfit(std::string_view s, std::size_t n) {
    if (s.size() >= n)
        return std::string(s.substr(0, n));
    return std::string(n - s.size(), ' ') + std::string(s);
}

char erstes(std::string_view s) {
    return s.empty() ? ' ' : s.front();
}

std::string trim(std::string_view s) {
    return std::string(platform::trim_space(s));
}

// A number field signed by its sign field.
std::int64_t signed_value(std::string_view vorzeichenFeld, std::string_view feld) {
    const std::int64_t wert = PADZahl(feld);
    return vorzeichenFeld.starts_with('-') ? -wert : wert;
}

// A field signed by its sign field.
std::int64_t vorzeichen(const PADSatzText& satz, int vorzeichenFeld, int feld) {
    return signed_value(satz.GetFeld(vorzeichenFeld), satz.GetFeld(feld));
}

// Whether the services of an invoice of this group key may be exempt from the Ost reduction.
bool ost_exempt_group(std::string_view gruppe) {
    return gruppe == "40" || gruppe == "41";
}

// Whether a service code of such a group is exempt from the Ost reduction.
bool ost_exempt_code(std::string_view code) {
    const std::int64_t nr = PADZahl(code);
    return nr >= 110 && nr <= 191;
}

char zeichen(std::int64_t v) {
    return v < 0 ? '-' : ' ';
}

std::int64_t abs64(std::int64_t v) {
    return v < 0 ? -v : v;
}

} // namespace

PADRechnung::PADRechnung(std::int32_t index, std::int32_t nummer, std::int32_t ersterSatz,
                         std::string sysRechNr, CSatzPosition saetze, std::int32_t waehrung, CPADDatei* datei,
                         COstabschlagTabelle* ostTabelle, double prozent6a)
    : CRechnung(index, nummer, ersterSatz, std::move(sysRechNr), 0, saetze, waehrung, datei),
      m_pOstTabelle(ostTabelle), m_prozent6a(prozent6a) {
    m_betrag = 0;
}

PADRechnung::~PADRechnung() = default;

PADRechnung::Betraege PADRechnung::GetBetraege() const {
    return {m_summeA, m_summeB, m_summeC, m_betrag, m_betrag2, m_betrag3, m_betrag5};
}

void PADRechnung::SetzeBetraege(const Betraege& b) {
    m_summeA = b.summeA;
    m_summeB = b.summeB;
    m_summeC = b.summeC;
    m_betrag = b.betrag;
    m_betrag2 = b.betrag2;
    m_betrag3 = b.betrag3;
    m_betrag5 = b.betrag5;
}

CPADDatei& PADRechnung::Datei() const {
    return static_cast<CPADDatei&>(*m_pDatei);
}

void PADRechnung::Umgesetzt() const {
    if (!m_umgesetzt)
        const_cast<PADRechnung*>(this)->ConvertToQVLSaetze();
}

CSatz* PADRechnung::GetQVLSatz(int i) const {
    Umgesetzt();
    if (i < 0 || static_cast<std::size_t>(i) >= m_qvlSaetze.size())
        return nullptr;
    return m_qvlSaetze[static_cast<std::size_t>(i)].get();
}

CSatz* PADRechnung::FindQVLSatz(int satzart) const {
    Umgesetzt();
    for (const auto& s : m_qvlSaetze)
        if (s->m_satzart == satzart)
            return s.get();
    return nullptr;
}

std::int32_t PADRechnung::GetQVLAnzahl() const {
    Umgesetzt();
    return static_cast<std::int32_t>(m_qvlSaetze.size());
}

bool PADRechnung::CheckWaehrung(std::string_view waehrung) {
    std::string t = trim(waehrung);
    for (char& c : t)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    if (t == "EUR")
        return true;
    if (t == "DEM" || t == "DM")
        return false;
    THROW_QUZ(34, fmt::sprintf(text::kWaehrungUnbekannt, platform::cp1252_to_utf8(waehrung)));
}

void PADRechnung::SplitNamen(std::string_view text, std::string& teil1, std::string& teil2,
                             std::string& teil3) {
    std::string* teile[] = {&teil1, &teil2, &teil3};
    for (std::string* t : teile)
        t->clear();
    std::size_t n = 0;
    for (std::string_view stueck : platform::split_text(text, ',')) {
        if (stueck.empty())
            continue;
        if (n == 3)
            break;
        *teile[n++] = trim(stueck);
    }
}

void PADRechnung::SplitNummer(std::string_view text, std::string& prefix, int& nummer, std::string& rest) {
    prefix.clear();
    rest.clear();
    nummer = 0;
    auto ziffer = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0;
    while (i < text.size() && !ziffer(text[i]))
        ++i;
    if (i == text.size()) {
        rest = trim(text);
        return;
    }
    if (i > 0) {
        std::string p(text.substr(0, i));
        p.erase(0, p.find_first_not_of(" \t\r\n\v\f"));
        p.erase(p.find_last_not_of(" -") + 1);
        prefix = p;
    }
    std::size_t j = i;
    while (j < text.size() && ziffer(text[j]))
        ++j;
    // The last five digits of the run: the number field holds five, whatever the run's length.
    const std::size_t von = j - i > 5 ? j - 5 : i;
    for (std::size_t k = von; k < j; ++k)
        nummer = nummer * 10 + (text[k] - '0');
    rest = trim(text.substr(j));
}

std::int64_t PADRechnung::ApplyMinderung(std::int64_t betrag, double prozent) {
    return ::ApplyMinderung(betrag, prozent);
}

void PADRechnung::Anhaengen(int satzart, std::string_view body) {
    const std::int32_t pos = m_qvlAnzahl++;
    if (!m_mitSaetzen)
        return;
    auto satz = MakeQVLrzSatz(satzart, pos, pos + 1, nullptr, nullptr);
    satz->m_daten = body;
    m_qvlSaetze.push_back(std::move(satz));
}

namespace {

// The failures of the checks that run for every service line, kept out of their way.
[[noreturn, gnu::cold]] void zu_breit(std::int64_t wert, int n, int rechnung) {
    THROW_QUZ(-1, fmt::sprintf(text::kZuBreit, static_cast<long long>(wert), n, rechnung));
}
[[noreturn, gnu::cold]] void prozent_ausserhalb(double p, int rechnung) {
    THROW_QUZ(-1, fmt::sprintf(text::kProzent, fmt::sprintf("%g", p), rechnung));
}

// Refuses a value that is negative or wider than n digits (n up to 18), the bound looked up: it
// is asked for every amount of every service line.
inline void passt(std::int64_t wert, int n, int rechnung) {
    static constexpr auto kGrenzen = [] {
        std::array<std::int64_t, 19> g{};
        std::int64_t p = 1;
        for (std::int64_t& x : g) {
            x = p;
            if (p <= std::numeric_limits<std::int64_t>::max() / 10)
                p *= 10;
        }
        return g;
    }();
    const std::int64_t max = kGrenzen[static_cast<std::size_t>(std::clamp(n, 0, 18))];
    if (wert < 0 || wert >= max)
        zu_breit(wert, n, rechnung);
}

// A non-negative value zero-padded to n digits; a value that does not fit is refused.
std::string ziffern(std::int64_t wert, int n, int rechnung) {
    passt(wert, n, rechnung);
    std::string r(static_cast<std::size_t>(n), '0');
    for (int i = n - 1; i >= 0 && wert > 0; --i, wert /= 10)
        r[static_cast<std::size_t>(i)] = static_cast<char>('0' + wert % 10);
    return r;
}

void pruefeProzent(double p, int rechnung) {
    if (!(p >= 0.0 && p < 100.0))
        prozent_ausserhalb(p, rechnung);
}

} // namespace

void PADRechnung::AddUhrzeitSatz(std::string& zeit, std::string& datum) {
    if (!m_mitSaetzen) {
        Anhaengen(700, {}); // counted only: building its text cannot fail
        zeit.clear();
        datum.clear();
        return;
    }
    const std::string_view z = zeit;
    const std::string_view vorn = z.substr(0, std::min<std::size_t>(2, z.size()));
    const std::string_view hinten = z.size() > 2 ? z.substr(z.size() - 2) : z;
    const std::string zeile = fmt::sprintf("Uhrzeit: %s:%s Uhr", std::string(vorn), std::string(hinten));
    std::string body = ConvertDatumTTMMJJ(datum);
    body += 'T';
    body += fit("", 7) + "0000" + fit("0000000", 8) + ' ' + "0000000" + ' ' + rfit("000000", 7) + ' ' +
            "0000000" + ' ' + "0000000" + fit(zeile, 40) + "0000" + fit("", 9);
    Anhaengen(700, body);
    zeit.clear();
    datum.clear();
}

void PADRechnung::ConvertToQVLSaetze() {
    m_umgesetzt = false;
    Umsetzen(true);
    m_umgesetzt = true;
}

void PADRechnung::BerechneBetraege() {
    m_qvlSaetze.clear();
    m_umgesetzt = false;
    Umsetzen(false);
}

void PADRechnung::Umsetzen(bool mitSaetzen) {
    // The converted records are read by the QVL 1.1 layouts. The amounts alone read none: the
    // file's load sets them once for all its invoices, which it converts on several threads.
    if (mitSaetzen)
        QVLrzDatei::SetSatzLayouts("1.1", true);
    m_mitSaetzen = mitSaetzen;
    m_qvlAnzahl = 0;
    m_qvlSaetze.clear();
    if (mitSaetzen)
        m_qvlSaetze.reserve(static_cast<std::size_t>(std::max(m_anzahlSaetze, 0)) * 2 + 3);
    m_summeA = m_summeB = m_summeC = 0;
    PADSatzText kopf2, kopf3;
    const bool hat2 = Datei().FindeSatzText(*this, 200, kopf2);
    const bool hat3 = Datei().FindeSatzText(*this, 300, kopf3);
    if (!hat2 || !hat3)
        THROW_QUZ(-1, fmt::sprintf(text::kKopfFehlt, m_nummer, hat2 ? "300" : "200"));
    const PADSatzText* r2 = &kopf2;
    const PADSatzText* r3 = &kopf3;

    // Only the extended form has the currency field; the plain form reads "-/-" there.
    if (Datei().m_erweitert) {
        const std::string w(r3->GetFeld(12));
        if (w != "   ") {
            const bool euro = CheckWaehrung(w);
            if (euro != (m_waehrung != WAEHRUNG_DM))
                THROW_QUZ(-1, fmt::sprintf(text::kWaehrungAbweichend,
                                           m_waehrung == WAEHRUNG_DM ? "DEM" : "EUR", m_nummer));
        }
    }
    if (m_6a)
        pruefeProzent(m_prozent6a, m_nummer);

    std::string n1, n2, n3, m1, m2, m3, prefix, rest;
    int nummer = 0;
    SplitNamen(r2->GetFeld(4), n1, n2, n3);
    SplitNummer(r3->GetFeld(0), prefix, nummer, rest);
    SplitNamen(r3->GetFeld(1), m1, m2, m3);
    const std::string geburt = ConvertDatumTTMMJJJJ(r3->GetFeld(2));
    const std::string geschlecht(r3->GetFeld(11));
    const std::string s = geschlecht == "w" ? "F" : geschlecht == "m" ? "M" : "";
    const bool patientIstEmpfaenger = m1.empty() || (m1 == n1 && m2 == n2);
    const std::string d = patientIstEmpfaenger ? geburt : "00000000";

    Anhaengen(200, erstes(r2->GetFeld(3)) + fit(n1, 40) + fit(n2, 40) + fit(n3, 15) + fit(d, 8) + fit("", 9));
    Anhaengen(201, fit(r2->GetFeld(5), 40) + ziffern(nummer, 5, m_nummer) + fit(rest, 35) + fit(prefix, 3) +
                       fit("", 30));
    if (!patientIstEmpfaenger)
        Anhaengen(250, fit(s, 1) + fit(m1, 40) + fit(m2, 40) + fit(m3, 15) + fit(geburt, 8) + fit("", 9));
    const std::int64_t nummer6a = m_6a ? static_cast<std::int64_t>(m_prozent6a * 100) : 0;
    Anhaengen(300, fit(r2->GetFeld(0), 4) + ziffern(PADZahl(r2->GetFeld(1)), 2, m_nummer) +
                       erstes(r2->GetFeld(2)) + ConvertDatumTTMMJJ(r3->GetFeld(3)) +
                       ConvertDatumTTMMJJ(r3->GetFeld(4)) + ziffern(PADZahl(r3->GetFeld(5)), 1, m_nummer) +
                       ziffern(PADZahl(r3->GetFeld(6)), 1, m_nummer) + ziffern(nummer6a, 4, m_nummer) +
                       ziffern(PADZahl(r3->GetFeld(8)), 3, m_nummer) + fit("", 10) + fit("", 71));

    // The group key is the invoice's: asked once, not for every service line.
    const bool ostGruppe = ost_exempt_group(r2->GetFeld(1));
    std::string zeit, datum;
    PADSatzText x;
    for (int k = 0; k < m_anzahlSaetze; ++k) {
        if (!Datei().LeseSatzText(static_cast<std::size_t>(m_ersterSatz + k), x))
            continue;
        const int t = x.m_satzart;
        if (t != 700 && !zeit.empty())
            AddUhrzeitSatz(zeit, datum);
        switch (t) {
        case 400:
        case 410:
        case 500:
        case 600:
        case 800:
            Anhaengen(t, x.m_daten);
            break;
        case 700:
            Leistung(x, ostGruppe, zeit, datum, k);
            break;
        case 900:
            Summen(x);
            break;
        default:
            break;
        }
    }
    // A time after the last service line has no record to follow: it is dropped.
}

void PADRechnung::Leistung(const PADSatzText& x, bool ostGruppe, std::string& zeit, std::string& datum,
                           int position) {
    // Every field the line reads, taken once.
    const std::array<std::string_view, 15> f = x.GetFelder<15>();
    // The service date as the converted record holds it: needed for the Ost percentage and the
    // record, not for the amounts alone.
    const double q = m_pOstTabelle ? m_pOstTabelle->Lookup(ConvertDatumTTMMJJ(f[0])) : 0.0;
    pruefeProzent(q, m_nummer);
    const std::string_view code = platform::trim_space(f[2]);
    if (!code.empty() && !zeit.empty())
        AddUhrzeitSatz(zeit, datum);

    const std::string_view art = f[1];
    std::int64_t a = signed_value(f[5], f[6]);
    if (m_6a && code != "J" && code != "j" && art != "L")
        a = ApplyMinderung(a, m_prozent6a);
    // The code's number matters only where a reduction applies and the group may exempt it.
    if (q > 0 && !(ostGruppe && ost_exempt_code(code)))
        a = ApplyMinderung(a, q);
    m_summeA += a;
    // A service of kind H without an amount and without the carried mark was never valued.
    if (a == 0 && art == "H" && !code.empty() && f[7] == " ")
        THROW_QUZ(-1, fmt::sprintf(text::kNichtBewertet, m_nummer, position));

    std::int64_t b = signed_value(f[9], f[10]);
    if (q > 0)
        b = ApplyMinderung(b, q);
    m_summeB += b;
    const std::int64_t c = signed_value(f[11], f[12]);
    m_summeC += c;

    if (!m_mitSaetzen) {
        // The amounts only: the checks of the fields the record would be written with.
        passt(abs64(a), 7, m_nummer);
        passt(abs64(b), 7, m_nummer);
        passt(abs64(c), 7, m_nummer);
        passt(static_cast<std::int64_t>(q * 100), 4, m_nummer);
        ++m_qvlAnzahl;
    } else {
        std::string body = ConvertDatumTTMMJJ(f[0]);
        body += erstes(art);
        body += fit(code, 7) + fit(f[3], 4) + fit(f[4], 8);
        body += erstes(f[5]);
        body += ziffern(abs64(a), 7, m_nummer);
        body += erstes(f[7]);
        body += rfit(f[8], 7);
        body += erstes(f[9]);
        body += ziffern(abs64(b), 7, m_nummer);
        body += erstes(f[11]);
        body += ziffern(abs64(c), 7, m_nummer);
        body += fit(f[13], 40) + ziffern(static_cast<std::int64_t>(q * 100), 4, m_nummer) + fit("", 9);
        Anhaengen(700, body);
    }

    // A time is kept only for a line with a code.
    const std::string_view uhrzeit = code.empty() ? std::string_view() : platform::trim_space(f[14]);
    if (!uhrzeit.empty()) {
        zeit = uhrzeit;
        datum = f[0];
    }
}

void PADRechnung::Summen(const PADSatzText& x) {
    const std::int64_t f7 = vorzeichen(x, 6, 7);
    const std::int64_t f9 = vorzeichen(x, 8, 9);
    const std::int64_t basis = m_summeA + m_summeC;
    const std::int64_t betrag = f7 + f9 + basis;
    std::string body;
    for (std::int64_t v : {m_summeA, m_summeB, m_summeC, f7, f9}) {
        body += zeichen(v);
        body += ziffern(abs64(v), 8, m_nummer);
    }
    body += ziffern(static_cast<std::int64_t>(m_qvlAnzahl) + 1, 5, m_nummer);
    body += zeichen(betrag);
    body += ziffern(abs64(betrag), 8, m_nummer);
    body += fit("", 54);
    // Every value fits eight digits once the body is built, so the 32-bit amounts hold them; the
    // base sum is not written and is checked on its own.
    if (abs64(basis) > kMaxBetrag)
        THROW_QUZ(-1, fmt::sprintf(text::kZuBreit, static_cast<long long>(basis), 8, m_nummer));
    m_betrag2 = static_cast<std::int32_t>(f7);
    m_betrag3 = static_cast<std::int32_t>(f9);
    m_betrag5 = static_cast<std::int32_t>(basis);
    m_betrag = static_cast<std::int32_t>(betrag);
    Anhaengen(900, body);
}
