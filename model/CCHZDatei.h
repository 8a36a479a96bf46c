#pragma once
// A CHZ batch: an INI summary that practice software leaves in the billing directory. Only its
// five mandatory values are read; the file is uploaded unchanged.

#include "model/CAbrechnungsDatei.h"

#include <cstdint>
#include <string>

class CCHZDatei : public CAbrechnungsDatei {
public:
    // Opens the batch and reads its mandatory values; raises CQuzException -1 when the file
    // cannot be opened, 34 when a mandatory value is missing.
    CCHZDatei(const std::string& path, bool currencyRequired, bool strict);

    std::string GetFormatName() override;
    bool IsVersionSupported() override;
    bool CheckAll(bool raise) override;
    bool CheckGesamtbetrag(std::int32_t& sum) override;
    bool LoadAll() override;
    int GetMinderungsStatistik(CZiffernChecks* groups, std::string& out,
                               COstabschlagTabelle* reductions) override;
    int GetKundenNr() override;
    int GetStapelNr() override;
    std::string GetVertragsNr() override;
    std::string GetStapelNrText() override;
    std::string GetRechnungsAnzahlText() override;
    std::string GetEanParty() override;
    const char* GetSollSchnittstelle() override;
    const char* GetSollVersion() override;
    std::string GetTyp() override;
    int GetAnlagenAnzahl(int which) override;
    const std::string* GetSchnittstelle() override;
    const std::string* GetKennung1() override;
    const std::string* GetKennung2() override;
    const std::string* GetZeichensatz() override;
    const std::string* GetDatumText() override;
    const std::string* GetVersandName() override;
    CRechnung* GetRechnung(int i) override;
    CSatz* GetSatz(int i) override;
    void InitMembers() override;
    int PrepareFile() override;
    const char* ReadSatz(int i) override;

    // Reads the five mandatory values of section "Allgemein"; returns 1.
    int ReadPflichtfelder();

    std::int32_t m_kundenNr = -1;
    std::int32_t m_stapelNr = -1;
    std::string m_kennung1;
    std::string m_kennung2;
    std::string m_zeichensatz;
    std::string m_datum; // YYYYMMDD
    std::string m_versandName;
    std::string m_schnittstelle;
};

// DD.MM.YYYY as YYYYMMDD; an empty text gives "00000000".
std::string ConvertDatum(const std::string& datum);
