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

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

// An allocator that leaves new elements of a trivial type as they are: a table sized for every
// record is then touched first by the load's threads, each writing its own part.
template <class T> struct OhneVorbelegung : std::allocator<T> {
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

    // A file of fewer than twice this many data records is loaded on one thread. Tests set a
    // small value to run small files on several threads.
    static std::int32_t s_mindestSaetzeProTeil;
    std::int32_t m_geladeneTeile = 0; // ranges the last load ran on; 1 for one pass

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
    const char* LeseRoh(std::int64_t i, std::size_t& n) const;
    // Copies the first n bytes of file record i to ziel; raises 34 when the file holds fewer.
    void KopiereSatz(std::int64_t i, char* ziel, std::size_t n) const;
    // The calling thread's buffer for one record of n bytes (a format's copy of the record it read
    // last); it stays the same until the thread asks for another size.
    char* Satzpuffer(std::size_t n) const;

    // Loads and checks of large files run on several threads, each over a range of data records
    // that begins an invoice, with a window of its own; each range's result is taken over in file
    // order, and a load runs again on one thread from the start whenever a range failed or
    // depended on what the range before it leaves, so that results, errors and their order are
    // those of one pass.
    // Data records [von, bis) of one thread.
    struct Teil {
        std::int32_t von = 0;
        std::int32_t bis = 0;
    };
    // The n data records split into ranges of at least s_mindestSaetzeProTeil records, a few per
    // thread, each beginning where an invoice begins: at a record of type 100 or 200 while no
    // 0100 group is open (the last 0100 or 0200 before it is a 0200, or there is none). satzart
    // gives a data record's type as its bytes read, -1 when they are no type. One range [0, n)
    // when the file is too small.
    std::vector<Teil> TeileAuf(std::int32_t n,
                               const std::function<std::int32_t(std::int32_t)>& satzart) const;
    // The n data records split as TeileAuf does, at records where beginnt is true.
    std::vector<Teil> TeileAufBeginn(std::int32_t n, const std::function<bool(std::int32_t)>& beginnt) const;
    // The threads of a load only read the class-wide layouts: each layout of satzarten is checked
    // here, once, as its first field read would; one that fails stays unchecked.
    void PruefeLayouts(std::initializer_list<std::int32_t> satzarten,
                       CSatzLayout* (*layout)(std::int32_t)) const;
    // Runs schritt(zustand, s) for the records of each range into laeufe[k] on the threads; nach
    // (zustand, range) runs after a range's records. A range that raises is marked abgebrochen.
    template <class Zustand, class Schritt, class Nach>
    void LadeTeile(const std::vector<Teil>& teile, std::vector<Zustand>& laeufe, Schritt schritt, Nach nach) {
        auto arbeit = [&](std::size_t k) noexcept {
            Zustand& st = laeufe[k];
            // The range's bounds as copies: a shared line read for every record slows the threads.
            const Teil teil = teile[k];
            try {
                for (std::int32_t s = teil.von; s < teil.bis; ++s)
                    schritt(st, s);
                nach(st, teil);
            } catch (...) {
                st.abgebrochen = true;
            }
        };
        Parallel(teile.size(), arbeit);
    }
    // Type number of file record i of a QVL or PAD file, its bytes 12 to 14 read as digits with
    // leading blanks as zeros; -1 when they are no such number or the file does not hold them.
    std::int32_t KopfSatzart(std::int64_t i) const;
    // Runs arbeit(k) for each k below anzahl on a few threads, each taking the next k when done,
    // and returns when all are done and joined; each thread reads the file through a window of its
    // own. arbeit must not throw: what its task raises it keeps for the caller.
    template <class Arbeit> void Parallel(std::size_t anzahl, Arbeit& arbeit) const {
        static_assert(std::is_nothrow_invocable_v<Arbeit&, std::size_t>, "a range's work must be noexcept");
        ParallelAufgaben(anzahl, [&arbeit](std::size_t k) noexcept { arbeit(k); });
    }
    void ParallelAufgaben(std::size_t anzahl, const std::function<void(std::size_t)>& arbeit) const;

    // The empty record and invoice tables of a prepared file: one slot per data record
    // (m_saetze - m_ersterSatz) and room for the declared invoices and one more.
    void BaueTabellen();
    // Empties the tables and what the load took, for the start values of a file.
    void LeereTabellen();
    // The load took data record s, of type satzart (decimal), flagged or not. The tables are sized
    // for every data record (MachePlatz) and m_geladen is set when the load's runs are taken over,
    // so that the threads of a load write only their own slots.
    void MerkeSatzImTeil(std::size_t s, std::int32_t satzart, bool markiert) {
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
    struct FeldFehler {
        bool gueltig = true;
        std::int32_t satz = -1; // first failing data record, -1 when none
        int feld = 0;
        std::string inhalt;
        char typ = 0;
    };
    struct FeldPruefung : FeldFehler {
        FeldPruefung() { gueltig = false; }
        std::vector<CSatzLayout> layouts;
    };
    // The class-wide layouts of the format's record types as they stand.
    virtual std::vector<CSatzLayout> AktuelleLayouts() const = 0;
    // Starts the field checks of a load; gueltig false when their result must not be replayed.
    void BeginneFeldPruefung(bool gueltig);
    // Checks the final body of data record s on its type's layout into the result f of a load's
    // run, while no record of the run failed.
    static void PruefeFelder(FeldFehler& f, std::int32_t s, const CSatzLayout& layout,
                             std::optional<CSatzPruefer>& pruefer, std::string_view daten);
    // Takes over a range's result, ranges in file order: the first failure stays.
    void UebernimmFeldPruefung(const FeldFehler& f);
    // The load ended early: what it checked is not the whole file.
    void VerwirfFeldPruefung() { m_feldPruefung.gueltig = false; }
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
    // The split of TeileAuf and TeileAufBeginn: beginn(r, von) gives the first range start from r
    // on (n when there is none), von the start of the range before.
    std::vector<Teil> Teile(std::int32_t n,
                            const std::function<std::int32_t(std::int32_t, std::int32_t)>& beginn) const;
    // 256 KiB: a pass over the file reads large blocks, and a step back to the start of an
    // invoice mostly stays inside the window at hand.
    static constexpr std::size_t kFensterBytes = 256 * 1024;
    // A range's thread reads forward only: cat's 128 KiB are enough, and fewer fresh pages are
    // touched.
    static constexpr std::size_t kFensterBytesTeil = 128 * 1024;
    // A thread's reading state: its window over the file and its record buffer.
    struct Leser {
        explicit Leser(std::size_t g) : groesse(g) {}
        std::size_t groesse; // bytes of a window
        std::vector<char> fenster;
        std::int64_t start = -1; // file record index of the window's first record
        std::size_t bytes = 0;
        std::vector<char> puffer;
    };
    // The calling thread's reader of this file: its own while it runs in Parallel, else the
    // file's.
    Leser& AktuellerLeser() const;
    mutable Leser m_leser{kFensterBytes};
};
