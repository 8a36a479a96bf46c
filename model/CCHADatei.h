#pragma once
// A CHA batch: every "*.XML" invoice of the billing directory. Bad invoices move into "Error"
// with a note, the good ones must come from one sender and are packed into one ZIP archive in
// "Tmp", which is what is uploaded; once sent they move into "Sent".

#include "model/CAbrechnungsDatei.h"
#include "model/CCHAXmlDatei.h"

#include <cstdint>
#include <string>
#include <vector>

class CCHADatei : public CAbrechnungsDatei {
public:
    // Reads the folder, files the bad invoices away and packs the good ones. Raises
    // CQuzException -1 (folders, EAN, archive), platform::FileException (an invoice that cannot
    // be read or filed away).
    CCHADatei(const std::string& directory, bool currencyRequired, bool strict);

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
    const std::string* GetTeilnehmerName() override;
    CRechnung* GetRechnung(int i) override;
    CSatz* GetSatz(int i) override;
    void InitMembers() override;
    // Checks the EAN, builds the date text and the archive and opens it; returns 1.
    int PrepareFile() override;
    const char* ReadSatz(int i) override;

    // Reads one invoice and files it as good or bad.
    void AddFile(const std::string& path);
    // AddFile for each path in order; the invoices are read side by side.
    void AddFiles(const std::vector<std::string>& pfade);
    // Writes the good invoices into a new archive at archivePath; raises CQuzException -1.
    bool PackZip(const std::string& archivePath);
    // Deletes the upload archives (and their half-written temporary files) in the folder tmp.
    void RemoveStaleArchives(const std::string& tmp);
    // The folder name below the billing directory, with a trailing '/', created when missing.
    std::string GetUnterordner(const std::string& name);
    // Moves a bad invoice into "Error" (under a free name) and writes its ".err" note.
    void MoveToError(const CCHAXmlDatei& rechnung);
    // Moves the good invoices into "Sent"; each failure is reported on its own.
    void MarkSent();

    std::int32_t m_kundenNr = -1;
    std::int32_t m_stapelNr = -1;
    std::string m_dir;
    std::string m_kennung2;
    std::string m_zeichensatz;
    std::string m_datum; // DD.MM.YYYY or DD.MM.YYYY - DD.MM.YYYY
    std::string m_versandName;
    std::string m_teilnehmer;
    std::string m_ean;
    std::string m_zeitstempel; // YYYYMMDD_HHMMSS
    std::vector<CCHAXmlDatei> m_liste;
    std::string m_schnittstelle;
    std::int32_t m_fehlerhaft = 0;

private:
    void Ablegen(CCHAXmlDatei&& rechnung);

    std::int64_t m_summe = 0; // the total before it is narrowed into m_gesamtbetrag
};
