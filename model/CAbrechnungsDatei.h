#pragma once
// The abstract billing file: one opened batch of invoices of one kind, with the shared
// routines on amounts, currencies, paths and record lengths.

#include "model/CByteBlock.h"
#include "platform/file.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class CZiffernChecks;
struct COstabschlagTabelle;
class CRechnung;
class CSatz;

// Currency codes of a billing file.
enum Waehrung : std::int32_t { WAEHRUNG_DM = 0, WAEHRUNG_EUR = 1, WAEHRUNG_CHF = 2 };

class CAbrechnungsDatei {
public:
    CAbrechnungsDatei() = default;
    CAbrechnungsDatei(const CAbrechnungsDatei&) = delete;
    CAbrechnungsDatei& operator=(const CAbrechnungsDatei&) = delete;

    // The virtual operations, in the order every kind relies on.
    virtual std::string GetFormatName() = 0;
    virtual bool IsVersionSupported() = 0;
    virtual bool CheckAll(bool raise) = 0;
    virtual bool CheckGesamtbetrag(std::int32_t& sum) = 0;
    virtual bool LoadAll() = 0;
    virtual int GetMinderungsStatistik(CZiffernChecks* groups, std::string& out,
                                       COstabschlagTabelle* reductions) = 0;
    virtual int GetKundenNr() = 0;
    virtual int GetStapelNr() = 0;
    virtual std::string GetVertragsNr();          // customer number "%06d"; base "000000"
    virtual std::string GetStapelNrText();        // base "-1"
    virtual std::string GetRechnungsAnzahlText(); // base "-1"
    virtual std::string GetEanParty();            // base "-1"
    virtual const char* GetSollSchnittstelle() = 0;
    virtual const char* GetSollVersion() = 0;
    virtual std::string GetTyp(); // the two kind letters
    virtual int GetAnlagenAnzahl(int which);
    virtual const std::string* GetSchnittstelle(); // display texts: null when the kind has none
    virtual const std::string* GetKennung1();
    virtual const std::string* GetKennung2();
    virtual const std::string* GetZeichensatz();
    virtual const std::string* GetDatumText();
    virtual const std::string* GetVersandName();
    virtual const std::string* GetTeilnehmerName();
    virtual CRechnung* GetRechnung(int i) = 0;
    virtual CSatz* GetSatz(int i) = 0;
    virtual int GetZusatzAnzahl();
    virtual int ExportRechnungAnlagen(int rechnung, const std::string& verzeichnis);
    virtual int ErweiterungsHook(int a, int b, int c, void* p, void* q, void* r); // -12345 in every kind
    virtual std::int64_t GetDateiGroesse();                                       // -1 without an opened file
    virtual void InitMembers() = 0;
    virtual ~CAbrechnungsDatei();
    virtual std::string GetDateiPfad();
    virtual int PrepareFile() = 0;
    virtual const char* ReadSatz(int i) = 0; // the text of record i, or null
    virtual void CalcHash();

    // Full path (full) or file name of the opened file; empty without one.
    std::string GetDateiName(bool full) const;
    // "DM", "EUR", "CHF", or "???" for any other code.
    std::string GetWaehrungText() const;
    // The total in the given separators.
    std::string GetGesamtbetragText(char decimalSep, char thousandsSep) const;
    // Checks the opened file's length against the record length and counts the records.
    void CheckDateiLaenge();
    // Classifies a currency text of a fixed-width file: true for EUR, false for DM.
    bool IsEuro(std::string_view waehrung) const;

    std::string m_version;
    std::unique_ptr<platform::File> m_pFile;
    std::int32_t m_satzLaenge = 0;
    std::int32_t m_headerLaenge = 0;
    std::int32_t m_abschlussLaenge = 0;
    std::int32_t m_nutzLaenge = 0;
    std::int32_t m_rechnungen = 0;
    std::int32_t m_waehrung = 0;
    std::int32_t m_waehrungPflicht = 0;
    bool m_euroDefault = false;
    std::int32_t m_saetze = 0;
    std::int32_t m_ersterSatz = 0;
    std::int32_t m_gesamtbetrag = 0;
    std::int32_t m_dateiTyp = 0;
    CByteBuffer m_hash;
    std::string m_typ;
    std::int32_t m_strict = 0;

protected:
    // Kinds without a required version raise this from GetSollVersion.
    [[noreturn]] void RaiseKeineSollVersion();
};

// Amount in cents as text: "1.234.567,89" with ',' and '.'; no thousands separator when it is '\0'.
// Negative amounts keep the plain form ("-1234567,89"). Any 64-bit sum of amounts fits.
std::string FormatBetrag(char decimalSep, char thousandsSep, std::int64_t cents);

// A 64-bit sum of amounts as the 32-bit value the files and fields hold; raises -1 when out of range.
std::int32_t BetragAus64(std::int64_t summe);

// Cents of a decimal amount text ("12.34" gives 1234): its leading number, read without the
// locale, times 100 and rounded to the nearest cent. False when that is no finite 64-bit value.
bool CentAusDezimal(std::string_view text, std::int64_t& cents);
