#include "model/CSatzDatei.h"

#include "model/CQuzException.h"
#include "platform/codepage.h"

#include <algorithm>
#include <cstring>
#include <fmt/printf.h>

namespace {

// 256 KiB: a pass over the file reads blocks as large as cat's.
constexpr std::size_t kFensterBytes = 256 * 1024;

} // namespace

CSatzDatei::~CSatzDatei() {
    // Invoices point into the record table: they go first.
    m_pRechnungen.clear();
    m_pSaetze.clear();
}

int CSatzDatei::GetKundenNr() {
    return m_kndnr;
}
int CSatzDatei::GetStapelNr() {
    return m_stapelNr;
}
std::string CSatzDatei::GetVertragsNr() {
    return fmt::sprintf("%06d", m_kndnr);
}
std::string CSatzDatei::GetStapelNrText() {
    return fmt::sprintf("%d", m_stapelNr);
}
std::string CSatzDatei::GetRechnungsAnzahlText() {
    return fmt::sprintf("%d", m_rechnungen);
}
const std::string* CSatzDatei::GetSchnittstelle() {
    return &m_schnittstelle;
}
const std::string* CSatzDatei::GetKennung1() {
    return &m_kennung1;
}
const std::string* CSatzDatei::GetKennung2() {
    return &m_kennung2;
}
const std::string* CSatzDatei::GetZeichensatz() {
    return &m_zeichensatz;
}
const std::string* CSatzDatei::GetDatumText() {
    return &m_datum;
}
const std::string* CSatzDatei::GetVersandName() {
    return &m_versandName;
}

CRechnung* CSatzDatei::GetRechnung(int i) {
    if (i < 0 || i >= m_rechnungen || static_cast<std::size_t>(i) >= m_pRechnungen.size())
        return nullptr;
    return m_pRechnungen[static_cast<std::size_t>(i)].get();
}

CSatz* CSatzDatei::GetSatz(int i) {
    if (i < 0 || i >= m_saetze - m_ersterSatz - 1)
        THROW_QUZ(-1, fmt::sprintf("Zugriff auf ungültigen Satzindex :%d / Höchster Rechnungssatzindex=%s", i,
                                   fmt::sprintf("%d", m_saetze - m_ersterSatz - 2)));
    return SatzObjekt(static_cast<std::size_t>(i));
}

CSatz* CSatzDatei::SatzBei(std::size_t index) {
    return SatzObjekt(index);
}

void CSatzDatei::OeffneLesend(const std::string& path) {
    try {
        SetzeDatei(std::make_unique<platform::File>(path, platform::File::Mode::read));
    } catch (const platform::FileException& e) {
        throw QUZ_FROM_FILE_EXCEPTION(e);
    }
}

void CSatzDatei::SetzeDatei(std::unique_ptr<platform::File> datei) {
    if (m_pFile)
        m_pFile->close();
    m_pFile = std::move(datei);
    m_fensterStart = -1;
    m_fensterBytes = 0;
}

const char* CSatzDatei::LeseRoh(std::int64_t i, std::size_t& n) {
    n = 0;
    if (i < 0 || !m_pFile || m_satzLaenge <= 0)
        return nullptr;
    const auto laenge = static_cast<std::size_t>(m_satzLaenge);
    const std::size_t saetze = std::max<std::size_t>(1, kFensterBytes / laenge);
    if (m_fensterStart < 0 || i < m_fensterStart ||
        static_cast<std::uint64_t>(i - m_fensterStart) >= saetze) {
        m_fenster.resize(saetze * laenge);
        // Windows start at whole multiples of their size: a step back to the start of an invoice
        // mostly stays inside the window at hand.
        m_fensterStart = i - i % static_cast<std::int64_t>(saetze);
        m_fensterBytes = 0;
        m_fensterBytes = m_pFile->read_at(m_fensterStart * m_satzLaenge, m_fenster.data(), m_fenster.size());
    }
    const std::size_t anfang = static_cast<std::size_t>(i - m_fensterStart) * laenge;
    n = m_fensterBytes > anfang ? std::min(m_fensterBytes - anfang, laenge) : 0;
    return m_fenster.data() + anfang;
}

void CSatzDatei::KopiereSatz(std::int64_t i, char* ziel, std::size_t n) {
    std::size_t gelesen = 0;
    const char* roh = LeseRoh(i, gelesen);
    if (gelesen < n)
        THROW_QUZ(34, fmt::sprintf("Datensatz-Lesefehler (Offset %u): nur %ud gelesen! ",
                                   static_cast<unsigned>(i), static_cast<unsigned>(gelesen)));
    std::memcpy(ziel, roh, n);
}

void CSatzDatei::BaueTabellen() {
    m_pSaetze.clear();
    m_pSaetze.resize(static_cast<std::size_t>(std::max(m_saetze - m_ersterSatz, 0)));
    m_pRechnungen.clear();
    m_pRechnungen.reserve(static_cast<std::size_t>(std::max(m_rechnungen, 0)) + 1);
}

void CSatzDatei::LeereTabellen() {
    m_pRechnungen.clear();
    m_pSaetze.clear();
    m_satzInfo.clear();
    m_geladen = 0;
    m_feldPruefung = {};
}

void CSatzDatei::MerkeSatz(std::size_t s, std::int32_t satzart, bool markiert) {
    if (m_satzInfo.size() < m_pSaetze.size())
        m_satzInfo.resize(m_pSaetze.size());
    m_pSaetze[s].reset();
    m_satzInfo[s] = static_cast<std::uint16_t>(satzart | (markiert ? kFlagMarkiert : 0));
    m_geladen = std::max(m_geladen, static_cast<std::int32_t>(s) + 1);
}

CSatz* CSatzDatei::SatzObjekt(std::size_t s) {
    if (s >= m_pSaetze.size())
        return nullptr;
    if (CSatz* satz = m_pSaetze[s].get())
        return satz;
    if (s >= static_cast<std::size_t>(m_geladen) || s >= m_satzInfo.size())
        return nullptr;
    const std::uint16_t info = m_satzInfo[s];
    std::unique_ptr<CSatz> satz = ErzeugeSatz(s, info & ~kFlagMarkiert, (info & kFlagMarkiert) != 0);
    // Making an object may have made it with others (a whole invoice at once).
    if (satz && !m_pSaetze[s])
        m_pSaetze[s] = std::move(satz);
    return m_pSaetze[s].get();
}

std::int32_t CSatzDatei::Satzart(std::size_t s) const {
    if (s < m_pSaetze.size() && m_pSaetze[s])
        return m_pSaetze[s]->m_satzart;
    return s < m_satzInfo.size() && s < static_cast<std::size_t>(m_geladen) ? (m_satzInfo[s] & ~kFlagMarkiert)
                                                                            : -1;
}

bool CSatzDatei::IstSatz(std::size_t s, std::int32_t satzart, bool markiert) const {
    if (s < m_pSaetze.size() && m_pSaetze[s])
        return m_pSaetze[s]->m_satzart == satzart && (m_pSaetze[s]->m_markiert != 0) == markiert;
    if (s >= static_cast<std::size_t>(m_geladen) || s >= m_satzInfo.size())
        return false;
    return m_satzInfo[s] == (satzart | (markiert ? kFlagMarkiert : 0));
}

void CSatzDatei::VergissSaetze(std::size_t von, std::size_t bis) {
    for (std::size_t s = von; s < bis && s < m_pSaetze.size(); ++s)
        m_pSaetze[s].reset();
}

void CSatzDatei::BeginneFeldPruefung(bool gueltig) {
    m_feldPruefung = {};
    m_feldPruefung.gueltig = gueltig;
    m_feldPruefung.layouts = AktuelleLayouts();
}

void CSatzDatei::PruefeFelder(std::int32_t s, const CSatzLayout& layout, std::optional<CSatzPruefer>& pruefer,
                              std::string_view daten) {
    if (!m_feldPruefung.gueltig || m_feldPruefung.satz >= 0)
        return;
    if (!layout.IsGesetzt()) {
        m_feldPruefung.gueltig = false; // its check raises only when CheckAll reads it
        return;
    }
    if (!(pruefer ? *pruefer : pruefer.emplace(layout, daten.size()))
             .Check(daten, m_feldPruefung.feld, m_feldPruefung.inhalt, m_feldPruefung.typ))
        m_feldPruefung.satz = s;
}

bool CSatzDatei::CheckAlleFelder(bool raise, int feldVersatz) {
    const bool wiederholt = m_feldPruefung.gueltig && m_feldPruefung.layouts == AktuelleLayouts();
    const std::int64_t daten = static_cast<std::int64_t>(m_saetze) - m_ersterSatz - 1;
    for (std::int32_t s = 0; s < daten && static_cast<std::size_t>(s) < m_pSaetze.size(); ++s) {
        const auto slot = static_cast<std::size_t>(s);
        const bool ohneObjekt = !m_pSaetze[slot];
        if (ohneObjekt && s >= m_geladen)
            continue; // the load never took it: nothing to check
        // A record without object passed when the load checked it on the same layouts.
        if (ohneObjekt && wiederholt && (m_feldPruefung.satz < 0 || s < m_feldPruefung.satz))
            continue;
        int feld = 0;
        std::string inhalt;
        char typ = 0;
        if (ohneObjekt && wiederholt && s == m_feldPruefung.satz) {
            feld = m_feldPruefung.feld;
            inhalt = m_feldPruefung.inhalt;
            typ = m_feldPruefung.typ;
        } else if (ohneObjekt ? PruefeSatzOhneObjekt(slot, feld, inhalt, typ)
                              : m_pSaetze[slot]->CheckFelder(feld, inhalt, typ)) {
            continue;
        }
        if (!raise)
            return false;
        THROW_QUZ(-77,
                  fmt::sprintf("Feldprüfung gescheitert: %d;%d/%d/%c (Satzindex;Satzart/Feld/Typ)    "
                               "Inhalt:[%s]",
                               s, Satzart(slot), feld + feldVersatz, typ, platform::cp1252_to_utf8(inhalt)));
    }
    return true;
}

bool CSatzDatei::PruefeSatzOhneObjekt(std::size_t s, int& feld, std::string& inhalt, char& typ) {
    const CSatz* satz = SatzObjekt(s);
    return !satz || satz->CheckFelder(feld, inhalt, typ);
}
