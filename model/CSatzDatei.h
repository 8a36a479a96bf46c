#pragma once
// What the fixed-width billing files (DDS-RZ, QVL, PAD) share: the file read through a window of
// whole records, so that a pass over it reads large blocks; the record table, whose objects are
// made from the file when first asked for (a load keeps only each data record's type and flag);
// the invoice table; the key values and display texts with their accessors; and the field checks
// that a load runs while each record is at hand and CheckAll replays. Each format keeps only its
// record layouts, its header and control records and the structure of its invoices.

#include "model/CAbrechnungsDatei.h"
#include "model/CRechnung.h"
#include "model/CSatz.h"
#include "model/worker_pool.h"
#include "platform/bulk_memory.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

// An allocator that leaves new elements of a trivial type as they are: a table sized for every
// record is then touched first by the load's threads, each writing its own part. A large table
// lies in a block of its own (platform::BulkAllocator).
template <class T> struct OhneVorbelegung : platform::BulkAllocator<T> {
    template <class U> struct rebind { using other = OhneVorbelegung<U>; };
    OhneVorbelegung() = default;
    template <class U> OhneVorbelegung(const OhneVorbelegung<U>&) noexcept {}
    template <class U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <class U, class... A> void construct(U* p, A&&... a) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
};

class CSatzDatei : public CAbrechnungsDatei, public CSatzQuelle {
public:
    ~CSatzDatei() override;

    int GetKundenNr() override;                    // m_kndnr
    int GetStapelNr() override;                    // m_stapelNr
    std::string GetVertragsNr() override;          // "%06d" of the customer number
    std::string GetStapelNrText() override;        // "%d" of the batch number
    std::string GetRechnungsAnzahlText() override; // "%d" of the declared invoice count
    const std::string* GetSchnittstelle() override;
    const std::string* GetKennung1() override;
    const std::string* GetKennung2() override;
    const std::string* GetZeichensatz() override;
    const std::string* GetDatumText() override;
    const std::string* GetVersandName() override;
    // Invoice i below the declared count, else null.
    CRechnung* GetRechnung(int i) override;
    // Data record object i (0 <= i < m_saetze - m_ersterSatz - 1), made from the file on first
    // use; null when the load did not take the record. Raises -1 for any other index, and what
    // reading the record raises.
    CSatz* GetSatz(int i) override;
    // The record object of table slot index once the load took the record, made on first use.
    CSatz* SatzBei(std::size_t index) override;
    // Data record s was taken by the load, of type satzart (decimal), flagged or not: asks no
    // record object for it, so that a walk over all records makes none.
    bool IstSatz(std::size_t s, std::int32_t satzart, bool markiert) const;

    // A file of fewer than twice this many data records is loaded as one range. Tests set a
    // small value to run small files on several ranges.
    static std::int32_t s_mindestSaetzeProTeil;
    std::int32_t m_geladeneTeile = 0; // ranges the last load ran on; 1 for one pass
    // How the last load ran: it shows that no range runs twice and no record is stepped twice.
    struct LoadStats {
        std::int32_t ranges = 0;      // ranges it split into
        std::int32_t rangeRuns = 0;   // range runs it made
        std::int64_t recordSteps = 0; // data records the runs stepped over
    };
    LoadStats m_loadStats;

    // One slot per data record: its object once it was asked for.
    CSatzTabelle m_pSaetze;
    CRechnungTabelle m_pRechnungen; // the invoices in file order, filled by the load
    std::int32_t m_kndnr = -1;      // customer number; -1 until the first record is read
    std::int32_t m_stapelNr = -1;   // batch number; -1 while unknown
    std::string m_schnittstelle;    // interface text
    std::string m_kennung1;         // first display text
    std::string m_kennung2;         // second display text
    std::string m_zeichensatz;      // character set of the records
    std::string m_datum;            // creation date YYYYMMDD
    std::string m_versandName;      // name under which the batch is sent

protected:
    CSatzDatei() = default;

    // Opens path for reading; a refusal raises -1 with the file-error text.
    void OeffneLesend(const std::string& path);
    // Replaces the opened file (the window forgets what it read).
    void SetzeDatei(std::unique_ptr<platform::File> datei);
    // The bytes of file record i as they stand in the file, read through the calling thread's
    // window; n receives how many of its m_satzLaenge bytes the file holds (fewer only at its
    // end, 0 beyond it). The bytes stay valid until that thread reads another window.
    const char* ReadRaw(std::int64_t i, std::size_t& n) const {
        // Mostly the window at hand holds the whole record: it is read in place without a call.
        const Reader& l = CurrentReader();
        if (l.start >= 0 && i >= l.start && m_satzLaenge > 0) {
            const auto laenge = static_cast<std::size_t>(m_satzLaenge);
            const std::size_t anfang = static_cast<std::size_t>(i - l.start) * laenge;
            if (anfang + laenge <= l.bytes) {
                n = laenge;
                return l.window.data() + anfang;
            }
        }
        return ReadRawOutsideWindow(i, n);
    }
    // Copies the first n bytes of file record i to ziel; raises 34 when the file holds fewer.
    void CopyRecord(std::int64_t i, char* ziel, std::size_t n) const;
    // The calling thread's buffer for one record of n bytes (a format's copy of the record it read
    // last); it stays the same until the thread asks for another size.
    char* RecordBuffer(std::size_t n) const;

    // A field check's first failure: the data record, the field, its content and type letter.
    struct FeldFehler {
        bool gueltig = true;
        std::int32_t satz = -1; // first failing data record, -1 when none
        int feld = 0;
        std::string inhalt;
        char typ = 0;
    };
    // The load of the data records, one procedure for every fixed-width format. A file of
    // several ranges first gets a cheap pass over its record types: each record's class is read
    // on the load's threads, then the classes are walked in file order with the few fields whose
    // state crosses records, which places each range at the start of an invoice and gives it the
    // exact state the records before it leave. The ranges then run once, in parallel, each on a
    // thread with a window of its own, and are taken over in file order; the first range that
    // failed raises its error, with everything before it taken over as one pass leaves it, and
    // nothing after it.

    // The data records [begin, end) of one range and what its run leaves; a format's load state
    // derives from it.
    struct RangeRun {
        std::int32_t begin = 0;
        std::int32_t end = 0;
        std::exception_ptr failure; // what the range raised: it ran no record after that one
        // Invoices: those the range began, in file order, the data records they cover, whether the
        // invoice at hand is closed, whether one began before the range (and which one).
        std::vector<std::unique_ptr<CRechnung>> invoices;
        CRechnung* current = nullptr;
        std::int64_t assigned = 0;
        bool closed = false;
        std::int32_t invoicesBefore = 0;
        // Invoices the range is expected to begin, by the pass over the types (the declared count
        // for the last range), never more than its records: room is made for them at its start.
        std::int32_t expectedInvoices = 0;
        // The range's first invoice ended the one that the range before it left open.
        bool closesPrevious = false;
        std::int32_t takenUpTo = 0;         // one past the last data record the range took
        std::int32_t lastRunningNumber = 0; // running number of the record it took last
        FeldFehler fieldCheck;              // the field checks of the records it took
    };
    // What a load's ranges leave after its last record.
    struct LoadEnd {
        const CRechnung* last = nullptr; // the last invoice
        bool closed = false;             // it has the record that closes it
        std::int64_t assigned = 0;       // data records the invoices cover
        std::int32_t found = 0;          // invoices found
    };
    // A format's texts and tolerance for the checks after the last record.
    struct LoadEndRules {
        const char* noInvoice = nullptr;   // raised when no invoice began; null: the next text
        const char* unclosed = nullptr;    // the last invoice is not closed ("%s" its number)
        bool unclosedNamesInvoice = false; // the text takes the last invoice's system number
        bool oneOutsideInvoices = false;   // one data record may lie before the first invoice
        const char* unassigned = nullptr;  // records outside the invoices
        const char* count = nullptr;       // found and declared invoice counts differ
    };

    // The starts of the ranges the n data records are meant to split into, before they move to
    // the next invoice start: {0} when the file is too small for several.
    std::vector<std::int32_t> NominalStarts(std::int32_t n) const;
    // Calls visit(i, bytes, count) for file records first to last - 1 in file order, read in whole
    // windows: the cheap pass over the record types. count is below m_satzLaenge
    // only for a record that the file's end cuts short.
    template <class Visit> void ScanRecords(std::int64_t first, std::int64_t last, Visit visit) const {
        const auto laenge = static_cast<std::int64_t>(m_satzLaenge);
        if (laenge <= 0 || !m_pFile)
            return;
        // Whole windows of the calling thread's reader, which forgets what it held.
        Reader& l = CurrentReader();
        const std::int64_t proBlock =
            std::max<std::int64_t>(1, static_cast<std::int64_t>(l.size) / laenge);
        l.window.resize(static_cast<std::size_t>(proBlock * laenge));
        l.start = -1;
        l.bytes = 0;
        for (std::int64_t i = first; i < last; i += proBlock) {
            const std::int64_t saetze = std::min(proBlock, last - i);
            const std::size_t bytes =
                m_pFile->read_at(i * laenge, l.window.data(), static_cast<std::size_t>(saetze * laenge));
            for (std::int64_t k = 0; k < saetze; ++k) {
                const auto anfang = static_cast<std::size_t>(k * laenge);
                const std::size_t n =
                    bytes > anfang ? std::min(bytes - anfang, static_cast<std::size_t>(laenge)) : 0;
                visit(i + k, l.window.data() + anfang, n);
            }
        }
    }
    // The class of each of the n data records from file record first on, as classify(bytes,
    // count) gives it from the record's bytes alone (count as ScanRecords gives it): the cheap pass
    // over the record types, read on the load's threads in parts of the file; the format then
    // walks the classes in file order. Empty when the file could not be read.
    template <class Classify>
    std::vector<std::uint8_t, OhneVorbelegung<std::uint8_t>> ClassifyRecords(std::int64_t first, std::int32_t n,
                                                                            Classify classify) const {
        std::vector<std::uint8_t, OhneVorbelegung<std::uint8_t>> klassen(static_cast<std::size_t>(std::max(n, 0)));
        const std::size_t teile = std::max<std::size_t>(1, std::min<std::size_t>(klassen.size() / 4096, 32));
        std::atomic<bool> gescheitert{false};
        auto teil = [&](std::size_t k) noexcept {
            const auto von = static_cast<std::int64_t>(klassen.size() * k / teile);
            const auto bis = static_cast<std::int64_t>(klassen.size() * (k + 1) / teile);
            try {
                ScanRecords(first + von, first + bis,
                            [&](std::int64_t i, const char* satz, std::size_t laenge) {
                                klassen[static_cast<std::size_t>(i - first)] = classify(satz, laenge);
                            });
            } catch (...) {
                gescheitert = true;
            }
        };
        RunParallel(teile, teil);
        if (gescheitert)
            klassen.clear();
        return klassen;
    }
    // visit(s, class) for each record s, in file order, whose class is not 0, the class of the
    // records a walk over the types passes by. Most records are of that class: they are passed
    // eight at a time.
    template <class Visit> static void ForEachClassed(std::span<const std::uint8_t> klassen, Visit visit) {
        for (std::size_t s = NextClassed(klassen, 0); s < klassen.size(); s = NextClassed(klassen, s + 1))
            visit(static_cast<std::int32_t>(s), klassen[s]);
    }
    // The first record from s on whose class is not 0; klassen.size() when none.
    static std::size_t NextClassed(std::span<const std::uint8_t> klassen, std::size_t s) {
        const std::size_t n = klassen.size();
        for (; s + 8 <= n; s += 8) {
            std::uint64_t acht;
            std::memcpy(&acht, klassen.data() + s, sizeof acht);
            if (acht != 0)
                return s + static_cast<std::size_t>(std::endian::native == std::endian::little
                                                        ? std::countr_zero(acht)
                                                        : std::countl_zero(acht)) /
                               8;
        }
        while (s < n && klassen[s] == 0)
            ++s;
        return s;
    }
    // The threads of a load only read the class-wide layouts: each layout of satzarten is checked
    // here, once, as its first field read would; one that fails stays unchecked (and its check,
    // which then raises on every read, writes nothing).
    void CheckLayouts(std::span<const std::int32_t> satzarten, CSatzLayout* (*layout)(std::int32_t)) const;
    // The load procedure over the ranges of runs (one range [0, n) for a small file), each with its
    // exact starting state. For each range, on its thread: steps.start(run), steps.step(run, s) for
    // its records, steps.finish(run); then, in file order, the invoices and steps.takeOver(run),
    // until the first range that failed raises its error. Returns what the ranges leave.
    template <class Run, class Steps>
    LoadEnd LoadRanges(std::vector<Run>& runs, Steps& steps, std::size_t invoiceBytes) {
        MachePlatz();
        // One slot per declared invoice and one more (an invoice has at least one record): more
        // go to the heap. The block stays while its invoices live.
        const auto records = static_cast<std::size_t>(runs.empty() ? 0 : std::max(runs.back().end, 0));
        try {
            m_invoiceSlots.emplace(std::min(static_cast<std::size_t>(std::max(m_rechnungen, 0)) + 1, records + 1),
                                   invoiceBytes);
        } catch (const std::bad_alloc&) {
            // No room to reserve (a declared count far beyond the invoices, under strict
            // overcommit): the invoices come from the heap.
        }
        struct SlotsEnd {
            std::optional<platform::BulkSlots>& room;
            ~SlotsEnd() { room.reset(); }
        } roomEnd{m_invoiceSlots};
        // The field checks of CheckAll run here while each record is at hand; CheckAll only replays
        // them while the layouts stay as they are now. After a load that failed before its first
        // invoice the checks of that run are not replayed.
        BeginFieldCheck(m_geladen == 0);
        for (std::size_t k = 0; k < runs.size(); ++k) {
            const std::int64_t bis =
                k + 1 < runs.size() ? runs[k + 1].invoicesBefore : std::max(m_rechnungen, runs[k].invoicesBefore);
            runs[k].expectedInvoices = static_cast<std::int32_t>(std::clamp<std::int64_t>(
                bis - runs[k].invoicesBefore, 0, std::max(runs[k].end - runs[k].begin, 0)));
        }
        std::atomic<std::int32_t> rangeRuns{0};
        std::atomic<std::int64_t> recordSteps{0};
        auto runRange = [&](std::size_t k) noexcept {
            Run& run = runs[k];
            ++rangeRuns;
            std::int32_t s = run.begin;
            try {
                // Room made once on the range's thread: a table grown step by step copies itself
                // into fresh pages each time.
                run.invoices.reserve(static_cast<std::size_t>(run.expectedInvoices));
                steps.start(run);
                // The range's bounds as copies: a shared line read for every record slows the threads.
                for (const std::int32_t end = run.end; s < end; ++s)
                    steps.step(run, s);
                steps.finish(run);
            } catch (...) {
                run.failure = std::current_exception();
            }
            recordSteps += s - run.begin + (run.failure && s < run.end ? 1 : 0);
        };
        // While the ranges run, a range reads the types of its own records back (a PAD conversion
        // does): they count as taken until the take-over says how far the load got.
        const std::int32_t geladen = m_geladen;
        m_geladen = runs.empty() ? m_geladen : runs.back().end;
        if (runs.size() == 1)
            runRange(0);
        else
            RunParallel(runs.size(), runRange);
        m_geladen = geladen;
        m_geladeneTeile = static_cast<std::int32_t>(runs.size());
        m_loadStats = {static_cast<std::int32_t>(runs.size()), rangeRuns.load(), recordSteps.load()};
        LoadEnd ende;
        for (Run& run : runs) {
            TakeOverInvoices(run, ende);
            steps.takeOver(run);
            if (run.takenUpTo > 0)
                m_letzteLaufendeNr = run.lastRunningNumber;
            m_geladen = std::max(m_geladen, run.takenUpTo);
            TakeOverFieldCheck(run.fieldCheck);
            if (run.failure) {
                // The range stopped inside a record whose checks may not all have run.
                DiscardFieldCheck();
                std::rethrow_exception(run.failure);
            }
        }
        return ende;
    }
    // Makes invoice index of the load that runs, in its slot of the load's block.
    template <class R, class... A> std::unique_ptr<R> MakeInvoice(std::int32_t index, A&&... a) {
        platform::BulkSlots* room = m_invoiceSlots ? &*m_invoiceSlots : nullptr;
        return std::unique_ptr<R>(new (room, static_cast<std::size_t>(index)) R(std::forward<A>(a)...));
    }
    // The checks after the last record: an invoice that is not closed, records outside the
    // invoices, the invoice count against the declared one; n data records.
    void CheckLoadEnd(const LoadEnd& ende, std::int32_t n, const LoadEndRules& rules) const;
    // An invoice begins at data record s of the range: the one at hand ends before s (or the one
    // the range before left open does, at the take-over). True when an invoice came before.
    static bool EndCurrentInvoice(RangeRun& run, std::int32_t s);
    // Runs arbeit(k) for each k below anzahl on a few threads, each taking the next k when done,
    // and returns when all are done and joined; each thread reads the file through a window of its
    // own. arbeit must not throw: what its task raises it keeps for the caller.
    template <class Arbeit> void RunParallel(std::size_t anzahl, Arbeit& arbeit) const {
        static_assert(std::is_nothrow_invocable_v<Arbeit&, std::size_t>, "a range's work must be noexcept");
        RunTasks(anzahl, [&arbeit](std::size_t k) noexcept { arbeit(k); });
    }

    // The empty record and invoice tables of a prepared file: one slot per data record
    // (m_saetze - m_ersterSatz) and room for the declared invoices and one more.
    void BaueTabellen();
    // Empties the tables and what the load took, for the start values of a file.
    void LeereTabellen();
    // The load took data record s, of type satzart (decimal), flagged or not. The tables are sized
    // for every data record (MachePlatz) and m_geladen is set when the load's runs are taken over,
    // so that the threads of a load write only their own slots.
    void TakeRecord(std::size_t s, std::int32_t satzart, bool markiert) {
        m_pSaetze.reset(s);
        m_satzInfo[s] = static_cast<std::uint16_t>(satzart | (markiert ? kFlagMarkiert : 0));
    }
    // The type table sized for every data record, its new slots left as they are.
    void MachePlatz();
    // The object of data record s, made by ErzeugeSatz when the load took the record; else null.
    CSatz* SatzObjekt(std::size_t s);
    // Makes the object of data record s from the file; the load took it as type satzart.
    virtual std::unique_ptr<CSatz> ErzeugeSatz(std::size_t s, std::int32_t satzart, bool markiert) = 0;
    // Type number of data record s as the load took it, the object's once one was made; -1 else.
    std::int32_t Satzart(std::size_t s) const;
    // Running number of data record s that the load took: its place in its invoice, from 1. The
    // record the load took last has the number it read (m_letzteLaufendeNr): when the load stopped
    // there, it may differ. 0 for any other record.
    std::int32_t LaufendeNr(std::size_t s) const;

    // The field checks run by the load while each record is at hand, for CheckAll: the first
    // record that fails, with the layouts they ran on. CheckAll checks again when the layouts
    // changed since, or when a layout was not yet checked when the load ran.
    struct FeldPruefung : FeldFehler {
        FeldPruefung() { gueltig = false; }
        std::vector<CSatzLayout> layouts;
    };
    // The class-wide layouts of the format's record types as they stand.
    virtual std::vector<CSatzLayout> AktuelleLayouts() const = 0;
    // Starts the field checks of a load; gueltig false when their result must not be replayed.
    void BeginFieldCheck(bool gueltig);
    // Checks the final body of data record s on its type's layout into the result f of a load's
    // run, while no record of the run failed.
    static void PruefeFelder(FeldFehler& f, std::int32_t s, const CSatzLayout& layout,
                             std::optional<CSatzPruefer>& pruefer, std::string_view daten);
    // Takes over a range's result, ranges in file order: the first failure stays.
    void TakeOverFieldCheck(const FeldFehler& f);
    // The load ended early: what it checked is not the whole file.
    void DiscardFieldCheck() { m_feldPruefung.gueltig = false; }
    // The field check of every data record the load took, in file order: the load's result while
    // the layouts are the same, else each record's CheckFelder. At the first failure false, or with
    // raise set -77 with the record, its type, the field index + feldVersatz, letter and content.
    bool CheckAlleFelder(bool raise, int feldVersatz);
    // CheckFelder of data record s that has no object: by default on the object made for it.
    virtual bool PruefeSatzOhneObjekt(std::size_t s, int& feld, std::string& inhalt, char& typ);

    static constexpr std::uint16_t kFlagMarkiert = 0x8000;
    // Per data record the load took: type | kFlagMarkiert. Slots from m_geladen on are undefined.
    std::vector<std::uint16_t, OhneVorbelegung<std::uint16_t>> m_satzInfo;
    std::int32_t m_geladen = 0;          // leading data records taken by the load
    std::int32_t m_letzteLaufendeNr = 0; // running number of the record the load took last
    FeldPruefung m_feldPruefung;

private:
    void RunTasks(std::size_t anzahl, const std::function<void(std::size_t)>& arbeit) const;
    // Takes over the invoices of a range, in file order.
    void TakeOverInvoices(RangeRun& run, LoadEnd& ende);
    // 256 KiB: a pass over the file reads large blocks, and a step back to the start of an
    // invoice mostly stays inside the window at hand.
    static constexpr std::size_t kWindowBytes = 256 * 1024;
    // A range's thread reads forward only: cat's 128 KiB are enough, and fewer fresh pages are
    // touched.
    static constexpr std::size_t kRangeWindowBytes = 128 * 1024;
    // A thread's reading state: its window over the file and its record buffer.
    struct Reader {
        explicit Reader(std::size_t s) : size(s) {}
        std::size_t size; // bytes of a window
        std::vector<char> window;
        std::int64_t start = -1; // file record index of the window's first record
        std::size_t bytes = 0;
        std::vector<char> buffer;
    };
    // The calling thread's reader of this file: its own while it runs in RunParallel, else the
    // file's.
    Reader& CurrentReader() const {
        return t_threadReader.file == this ? *t_threadReader.reader : m_reader;
    }
    // While a thread of RunParallel runs: the file it reads and its own reader.
    struct ThreadReader {
        const CSatzDatei* file = nullptr;
        Reader* reader = nullptr;
    };
    static constinit thread_local ThreadReader t_threadReader;
    // ReadRaw when the window at hand does not hold the whole record.
    const char* ReadRawOutsideWindow(std::int64_t i, std::size_t& n) const;
    mutable Reader m_reader{kWindowBytes};
    // The readers of RunTasks' threads, one each, kept from one job to the next.
    mutable std::vector<std::unique_ptr<Reader>> m_threadReaders;
    // RunTasks' threads, kept from one job of the file to the next and joined when it goes.
    mutable worker_pool::Crew m_crew;
    // The invoices' room while a load runs.
    std::optional<platform::BulkSlots> m_invoiceSlots;
};
