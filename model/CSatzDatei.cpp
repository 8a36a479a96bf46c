/*
 * Gives a file of fixed-length records its reading, range loading and checking. Raw records come
 * through a window that each reader holds on the open file; a load can be split into ranges that
 * pool threads work off, whose invoices and field failures are then merged in file order. A loaded
 * record is kept as one 16-bit word of type and flag, and becomes an object when asked for.
 * Queries prefer the object and fall back on that word, up to the count of loaded records. The
 * tables must be sized before records are taken.
 */
#include "model/CSatzDatei.h"

#include "model/CQuzException.h"
#include "platform/codepage.h"

#include "model/worker_pool.h"
#include <algorithm>

#include <atomic>
#include <cstring>
#include <fmt/printf.h>

namespace {

// More threads than this gain nothing: the page cache is read at memory speed.
constexpr std::size_t kMaxThreads = 8;
// Ranges per thread: threads take the next range when done, so that one slowed down by the
// machine does less of the work.
constexpr std::size_t kRangesPerThread = 4;

} // namespace

// Fewest records a range should hold; NominalStarts treats values below 1 as 1, so its division is
// always defined.
std::int32_t CSatzDatei::s_mindestSaetzeProTeil = 8192;
// constinit guarantees a constant initial value, so no thread runs an initialiser for it. RunTasks
// sets it for the time a thread works on a file.
constinit thread_local CSatzDatei::ThreadReader CSatzDatei::t_threadReader;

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
    // Padded with zeros to at least six digits: 1234 gives "001234".
    return fmt::sprintf("%06d", m_kndnr);
}
std::string CSatzDatei::GetStapelNrText() {
    return fmt::sprintf("%d", m_stapelNr);
}
std::string CSatzDatei::GetRechnungsAnzahlText() {
    return fmt::sprintf("%d", m_rechnungen);
}
// Points at the member itself, as the text getters below do: callers see later changes and must
// not keep the pointer beyond this object.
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

// Bounded by the expected count and by the invoices really in the table, which holds fewer while a
// load is filling it.
CRechnung* CSatzDatei::GetRechnung(int i) {
    if (i < 0 || i >= m_rechnungen || static_cast<std::size_t>(i) >= m_pRechnungen.size())
        return nullptr;
    return m_pRechnungen[static_cast<std::size_t>(i)].get();
}

CSatz* CSatzDatei::GetSatz(int i) {
    // The last slot of the table is out of reach here. With m_saetze 100 and m_ersterSatz 1 the
    // table has 99 slots, yet only 0 to 97 pass; SatzBei also reaches 98 and gives null instead of
    // raising.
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
    // A window read from the file before would otherwise answer for the same record numbers of the
    // new one.
    m_reader.start = -1;
    m_reader.bytes = 0;
}

// Moves the current reader's window over record i and returns a pointer into it, valid until that
// reader's window moves again. n is the number of bytes really read for the record: less than the
// record length at a cut-off end of file, 0 beyond it. Without a file or record length, or for a
// negative i, the result is null.
const char* CSatzDatei::ReadRawOutsideWindow(std::int64_t i, std::size_t& n) const {
    n = 0;
    if (i < 0 || !m_pFile || m_satzLaenge <= 0)
        return nullptr;
    Reader& l = CurrentReader();
    const auto laenge = static_cast<std::size_t>(m_satzLaenge);
    // At least one record, so a record longer than the window size still gets a window that holds
    // it whole.
    const std::size_t saetze = std::max<std::size_t>(1, l.size / laenge);
    if (l.start < 0 || i < l.start || static_cast<std::uint64_t>(i - l.start) >= saetze) {
        l.window.resize(saetze * laenge);
        // Windows start at whole multiples of their size: a step back to the start of an invoice
        // mostly stays inside the window at hand.
        l.start = i - i % static_cast<std::int64_t>(saetze);
        // If the read throws, the window counts as holding nothing, not as holding the bytes of
        // its former place.
        l.bytes = 0;
        l.bytes = m_pFile->read_at(l.start * m_satzLaenge, l.window.data(), l.window.size());
    }
    const std::size_t anfang = static_cast<std::size_t>(i - l.start) * laenge;
    // With records of 128 bytes and 300 bytes read, the third record (offset 256) gets n = 44 and
    // the fourth gets 0.
    n = l.bytes > anfang ? std::min(l.bytes - anfang, laenge) : 0;
    return l.window.data() + anfang;
}

// One buffer per reader, reused while the size stays the same: its old content remains, and a call
// with another size may invalidate the pointer.
char* CSatzDatei::RecordBuffer(std::size_t n) const {
    Reader& l = CurrentReader();
    if (l.buffer.size() != n)
        l.buffer.assign(n, '\0');
    return l.buffer.data();
}

// The first record of each range, evenly spread over n records. With a minimum of 8192, 16383
// records stay one range, while 100000 give 12 ranges starting at 0, 8333, 16666 and so on; 32
// ranges is the limit. Even n = 0 gives one range starting at 0.
std::vector<std::int32_t> CSatzDatei::NominalStarts(std::int32_t n) const {
    const std::int32_t mindestens = std::max(s_mindestSaetzeProTeil, 1);
    // As many ranges on a machine of few cores: the ranges are what the file is, the threads only
    // what takes them.
    const std::size_t teile = n / 2 < mindestens ? 1
                                                 : std::min(kMaxThreads * kRangesPerThread,
                                                            static_cast<std::size_t>(n / mindestens));
    std::vector<std::int32_t> starts;
    for (std::size_t k = 0; k < teile; ++k)
        starts.push_back(static_cast<std::int32_t>(
            static_cast<std::int64_t>(n) * static_cast<std::int64_t>(k) / static_cast<std::int64_t>(teile)));
    return starts;
}

// Settles the shared layouts up front, since the check writes offsets into them. The types are
// decimal numbers, turned into hexadecimal digits for the check only.
void CSatzDatei::CheckLayouts(std::span<const std::int32_t> satzarten,
                              CSatzLayout* (*layout)(std::int32_t)) const {
    for (const std::int32_t t : satzarten) {
        try {
            CSatz::PruefeSatzLayout(*layout(t), SatzartHex(t), this);
        } catch (const CSatzLayoutException&) {
            // Stays unchecked: a field read of such a record raises, in every range as in one pass.
        }
    }
}

// Runs arbeit(0) to arbeit(anzahl - 1), each once and in no fixed order across threads. The thread
// function is noexcept, so an exception leaving a task ends the program: tasks must catch their
// failures and hand them back as data.
void CSatzDatei::RunTasks(std::size_t anzahl, const std::function<void(std::size_t)>& arbeit) const {
    const std::size_t threads = std::min(anzahl, worker_pool::usable_threads(kMaxThreads));
    // The threads' readers stay with the file for its next job (the load after the pass over the
    // types): their windows' pages are not faulted in again. The calling thread takes one even
    // for a job without tasks.
    while (m_threadReaders.size() < std::max<std::size_t>(threads, 1))
        m_threadReaders.push_back(std::make_unique<Reader>(kRangeWindowBytes));
    // naechste deals out the tasks, leser gives each thread a reader of its own. The reader list
    // was filled before, as growing it while threads index it would be a race.
    std::atomic<std::size_t> naechste{0}, leser{0};
    auto faden = [this, anzahl, &arbeit, &naechste, &leser]() noexcept {
        Reader& eigener = *m_threadReaders[leser++];
        // What the window held is forgotten, as for a reader of its own.
        eigener.start = -1;
        eigener.bytes = 0;
        // The former value is put back at the end, so the thread does not go on pointing at this
        // file's reader after the job.
        const ThreadReader vorher = t_threadReader;
        t_threadReader = {this, &eigener};
        for (std::size_t k = naechste++; k < anzahl; k = naechste++)
            arbeit(k);
        t_threadReader = vorher;
    };
    // The function refers to locals of this call, so run must not return before the last thread
    // has left it.
    m_crew.run(threads, faden);
}

// Copies n bytes of record i or raises; a record cut short never reaches ziel in part.
void CSatzDatei::CopyRecord(std::int64_t i, char* ziel, std::size_t n) const {
    std::size_t gelesen = 0;
    const char* roh = ReadRaw(i, gelesen);
    if (gelesen < n)
        THROW_QUZ(34, fmt::sprintf("Datensatz-Lesefehler (Offset %u): nur %ud gelesen! ",
                                   static_cast<unsigned>(i), static_cast<unsigned>(gelesen)));
    std::memcpy(ziel, roh, n);
}

// Ends the open invoice before record s and corrects its record count. An invoice from record 100
// that counted 12 records but ends at s = 110 gets 10, and the range's assigned sum drops by 2.
// False means there was no invoice to end.
bool CSatzDatei::EndCurrentInvoice(RangeRun& run, std::int32_t s) {
    if (CRechnung* vorige = run.current) {
        const std::int32_t anzahl = s - vorige->m_ersterSatz;
        run.assigned -= vorige->m_anzahlSaetze - anzahl;
        vorige->m_anzahlSaetze = anzahl;
        return true;
    }
    // The open invoice began in an earlier range, which this thread must not touch: the end is
    // only noted, and TakeOverInvoices carries it out.
    if (run.invoicesBefore > 0 && run.invoices.empty()) {
        run.closesPrevious = true;
        return true;
    }
    return false;
}

// Must be called range by range in file order: the last invoice taken over so far is the one a
// range may close, and the closed state of the last range is the one that stands.
void CSatzDatei::TakeOverInvoices(RangeRun& run, LoadEnd& ende) {
    if (run.closesPrevious && ende.found > 0) {
        // The invoice that the range before left open ends where this range's first one begins.
        CRechnung& vorige = *m_pRechnungen[static_cast<std::size_t>(ende.found) - 1];
        const std::int32_t anzahl = run.begin - vorige.m_ersterSatz;
        ende.assigned -= vorige.m_anzahlSaetze - anzahl;
        vorige.m_anzahlSaetze = anzahl;
    }
    for (auto& r : run.invoices) {
        ende.last = r.get();
        m_pRechnungen.push_back(std::move(r));
    }
    ende.found += static_cast<std::int32_t>(run.invoices.size());
    ende.assigned += run.assigned;
    ende.closed = run.closed;
}

// The first broken rule is the one reported: no invoice, an unclosed end, records outside
// invoices, then a count that differs from the expected one. Where the rules give no text for a
// missing invoice, it is reported as unclosed, with an empty name if the text takes one.
void CSatzDatei::CheckLoadEnd(const LoadEnd& ende, std::int32_t n, const LoadEndRules& rules) const {
    if (rules.noInvoice && !ende.last)
        THROW_QUZ(-1, rules.noInvoice);
    if (!ende.closed || !ende.last)
        THROW_QUZ(-1, rules.unclosedNamesInvoice
                          ? fmt::sprintf(rules.unclosed,
                                         ende.last ? platform::cp1252_to_utf8(ende.last->m_sysRechNr) : "")
                          : std::string(rules.unclosed));
    if (ende.assigned != n &&
        !(rules.oneOutsideInvoices && ende.assigned == static_cast<std::int64_t>(n) - 1))
        THROW_QUZ(-1, rules.unassigned);
    if (ende.found != m_rechnungen)
        THROW_QUZ(-87, fmt::sprintf(rules.count, ende.found, m_rechnungen));
}

void CSatzDatei::BaueTabellen() {
    m_pSaetze.clear();
    // A negative difference would turn into a huge unsigned size, hence the lower limit of 0.
    m_pSaetze.resize(static_cast<std::size_t>(std::max(m_saetze - m_ersterSatz, 0)));
    m_pRechnungen.clear();
    m_pRechnungen.reserve(static_cast<std::size_t>(std::max(m_rechnungen, 0)) + 1);
}

void CSatzDatei::LeereTabellen() {
    m_pRechnungen.clear();
    m_pSaetze.clear();
    m_satzInfo.clear();
    // With no record loaded, the queries by slot stop answering from m_satzInfo.
    m_geladen = 0;
    m_letzteLaufendeNr = 0;
    m_feldPruefung = {};
}

// Only grows the list, so the words of records already taken are kept.
void CSatzDatei::MachePlatz() {
    if (m_satzInfo.size() < m_pSaetze.size())
        m_satzInfo.resize(m_pSaetze.size());
}

// Returns the object of slot s, making and storing it on first use. Null for a slot outside the
// table, for a record not loaded yet, or when none could be made. The table owns the object.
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
        m_pSaetze.set(s, std::move(satz));
    return m_pSaetze[s].get();
}

// The type as a decimal number without the flag bit, or -1 for a record that is not loaded. No
// object is made for it.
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
    // Type and flag are compared in one step, as the word is the type with the flag bit added.
    return m_satzInfo[s] == (satzart | (markiert ? kFlagMarkiert : 0));
}

// Running numbers are not stored per record but derived from the invoice: in one that starts at
// slot 10 with 5 records, slot 12 has number 3. Slots outside any invoice give 0. The last loaded
// record has its number kept separately.
std::int32_t CSatzDatei::LaufendeNr(std::size_t s) const {
    if (s >= static_cast<std::size_t>(m_geladen))
        return 0;
    if (s + 1 == static_cast<std::size_t>(m_geladen))
        return m_letzteLaufendeNr;
    // The invoice that holds s: the last one that starts at or before it.
    auto nach = std::upper_bound(m_pRechnungen.begin(), m_pRechnungen.end(), s,
                                 [](std::size_t x, const std::unique_ptr<CRechnung>& r) {
                                     return r && x < static_cast<std::size_t>(r->m_ersterSatz);
                                 });
    if (nach == m_pRechnungen.begin() || !*(nach - 1))
        return 0;
    const CRechnung& r = **(nach - 1);
    const auto von = static_cast<std::size_t>(r.m_ersterSatz);
    if (s >= von + static_cast<std::size_t>(std::max(r.m_anzahlSaetze, 0)))
        return 0;
    return static_cast<std::int32_t>(s - von) + 1;
}

// Keeps the layouts the load checks with; CheckAlleFelder trusts the result only while they are
// still the same.
void CSatzDatei::BeginFieldCheck(bool gueltig) {
    m_feldPruefung = {};
    m_feldPruefung.gueltig = gueltig;
    m_feldPruefung.layouts = AktuelleLayouts();
}

// Notes the first failing record of a range; later calls then return at once. The checker is made
// at the first body and takes its length from it, so each pruefer belongs to one layout.
void CSatzDatei::PruefeFelder(FeldFehler& f, std::int32_t s, const CSatzLayout& layout,
                              std::optional<CSatzPruefer>& pruefer, std::string_view daten) {
    if (!f.gueltig || f.satz >= 0)
        return;
    if (!layout.IsGesetzt()) {
        f.gueltig = false; // its check raises only when CheckAll reads it
        return;
    }
    if (!(pruefer ? *pruefer : pruefer.emplace(layout, daten.size())).Check(daten, f.feld, f.inhalt, f.typ))
        f.satz = s;
}

// Call in file order: the first failure stays, even if a later range could not be checked.
void CSatzDatei::TakeOverFieldCheck(const FeldFehler& f) {
    if (!m_feldPruefung.gueltig || m_feldPruefung.satz >= 0)
        return;
    if (!f.gueltig) {
        m_feldPruefung.gueltig = false;
        return;
    }
    // Copies only the failure part; the layouts noted by BeginFieldCheck stay.
    if (f.satz >= 0)
        static_cast<FeldFehler&>(m_feldPruefung) = f;
}

// Checks the records in file order and stops at the first failure, returning false or raising.
// Objects are always checked anew, as their content may differ from what the load saw; records
// without one reuse the load's result where it still holds.
bool CSatzDatei::CheckAlleFelder(bool raise, int feldVersatz) {
    const bool wiederholt = m_feldPruefung.gueltig && m_feldPruefung.layouts == AktuelleLayouts();
    const std::int64_t daten = static_cast<std::int64_t>(m_saetze) - m_ersterSatz - 1;
    for (std::int32_t s = 0; s < daten && static_cast<std::size_t>(s) < m_pSaetze.size(); ++s) {
        const auto slot = static_cast<std::size_t>(s);
        if (wiederholt && !m_pSaetze[slot]) {
            // The records without object before the load's first failure passed: on to the next
            // object or that failure, whichever comes first.
            std::size_t weiter = m_pSaetze.naechstes(slot);
            if (m_feldPruefung.satz >= 0)
                weiter = std::min(weiter, static_cast<std::size_t>(m_feldPruefung.satz));
            if (weiter > slot) {
                // One less than the target, because the loop adds 1 before the next pass.
                s = static_cast<std::int32_t>(
                        std::min<std::size_t>(weiter, static_cast<std::size_t>(daten))) -
                    1;
                continue;
            }
        }
        const bool ohneObjekt = !m_pSaetze[slot];
        if (ohneObjekt && s >= m_geladen)
            continue; // the load never took it: nothing to check
        // A record without object passed when the load checked it on the same layouts.
        if (ohneObjekt && wiederholt && (m_feldPruefung.satz < 0 || s < m_feldPruefung.satz))
            continue;
        int feld = 0;
        std::string inhalt;
        char typ = 0;
        // The load's own failure is reported from its notes, without making an object.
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

// Makes the object, which then stays in the table; a record for which none can be made counts as
// passed.
bool CSatzDatei::PruefeSatzOhneObjekt(std::size_t s, int& feld, std::string& inhalt, char& typ) {
    const CSatz* satz = SatzObjekt(s);
    return !satz || satz->CheckFelder(feld, inhalt, typ);
}
