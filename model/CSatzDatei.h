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
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
    // The bytes of file record i as they stand in the file, read through the window; n receives
    // how many of its m_satzLaenge bytes the file holds (fewer only at its end, 0 beyond it).
    // The bytes stay valid until the next read of another window.
    const char* LeseRoh(std::int64_t i, std::size_t& n);
    // Copies the first n bytes of file record i to ziel; raises 34 when the file holds fewer.
    void KopiereSatz(std::int64_t i, char* ziel, std::size_t n);

    // The empty record and invoice tables of a prepared file: one slot per data record
    // (m_saetze - m_ersterSatz) and room for the declared invoices and one more.
    void BaueTabellen();
    // Empties the tables and what the load took, for the start values of a file.
    void LeereTabellen();
    // The load took data record s, of type satzart (decimal), flagged or not.
    void MerkeSatz(std::size_t s, std::int32_t satzart, bool markiert);
    // The object of data record s, made by ErzeugeSatz when the load took the record; else null.
    CSatz* SatzObjekt(std::size_t s);
    // Makes the object of data record s from the file; the load took it as type satzart.
    virtual std::unique_ptr<CSatz> ErzeugeSatz(std::size_t s, std::int32_t satzart, bool markiert) = 0;
    // Type number of data record s as the load took it, the object's once one was made; -1 else.
    std::int32_t Satzart(std::size_t s) const;
    // Drops the objects of the slots von .. bis - 1: they are made again when asked for.
    void VergissSaetze(std::size_t von, std::size_t bis);

    // The field checks run by the load while each record is at hand, for CheckAll: the first
    // record that fails, with the layouts they ran on. CheckAll checks again when the layouts
    // changed since, or when a layout was not yet checked when the load ran.
    struct FeldPruefung {
        bool gueltig = false;
        std::int32_t satz = -1; // first failing data record, -1 when none
        int feld = 0;
        std::string inhalt;
        char typ = 0;
        std::vector<CSatzLayout> layouts;
    };
    // The class-wide layouts of the format's record types as they stand.
    virtual std::vector<CSatzLayout> AktuelleLayouts() const = 0;
    // Starts the field checks of a load; gueltig false when their result must not be replayed.
    void BeginneFeldPruefung(bool gueltig);
    // Checks the final body of data record s on its type's layout, while no record failed.
    void PruefeFelder(std::int32_t s, const CSatzLayout& layout, std::optional<CSatzPruefer>& pruefer,
                      std::string_view daten);
    // The load ended early: what it checked is not the whole file.
    void VerwirfFeldPruefung() { m_feldPruefung.gueltig = false; }
    // The field check of every data record the load took, in file order: the load's result while
    // the layouts are the same, else each record's CheckFelder. At the first failure false, or with
    // raise set -77 with the record, its type, the field index + feldVersatz, letter and content.
    bool CheckAlleFelder(bool raise, int feldVersatz);
    // CheckFelder of data record s that has no object: by default on the object made for it.
    virtual bool PruefeSatzOhneObjekt(std::size_t s, int& feld, std::string& inhalt, char& typ);

    static constexpr std::uint16_t kFlagMarkiert = 0x8000;
    std::vector<std::uint16_t> m_satzInfo; // per data record the load took: type | kFlagMarkiert
    std::int32_t m_geladen = 0;            // leading data records taken by the load
    FeldPruefung m_feldPruefung;

private:
    std::vector<char> m_fenster;
    std::int64_t m_fensterStart = -1; // file record index of the window's first record
    std::size_t m_fensterBytes = 0;
};
