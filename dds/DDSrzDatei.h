#pragma once
// The DDS-RZ billing file: 256-byte records (30-character header, 224-character body, CR LF)
// closed by a control record that names the version, the counts, the total and the character
// set. This class opens and checks the file, reads records with their header check and
// character-set conversion, loads and checks the invoice structure, and keeps the attachment
// list with its work directory and attachment container. DDSrz2Datei (interface "02") and
// DDSrz3Datei (interface "03") supply the rest. Errors are CQuzException unless stated.

#include "dds/CAnlage.h"
#include "dds/DDSrzRechnung.h"
#include "model/CSatzDatei.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class DDSrzDatei : public CSatzDatei {
public:
    static constexpr std::int32_t kSatzLaenge = 256;
    static constexpr std::int32_t kHeaderLaenge = 30;
    static constexpr std::int32_t kNutzLaenge = 224;
    static constexpr std::int32_t kContainerSatzart = 2828;
    // The header fields: customer number, interface, system invoice number, flag, type, running number.
    static constexpr std::array<int, 6> kHeaderBreiten = {8, 2, 10, 2, 4, 4};

    // The last record header parsed.
    struct SatzHeader {
        std::int32_t kndnr = 0;
        std::string schnittstelle;
        std::string sysRechNr;
        std::int32_t kennzWert = 0;
        std::int32_t satzart = 0;
        std::int32_t laufendeNr = 0;
    };

    ~DDSrzDatei() override;

    bool IsVersionSupported() override; // the control record's interface is "02"
    bool CheckAll(bool raise) override;
    bool CheckGesamtbetrag(std::int32_t& sum) override;
    bool LoadAll() override; // LOAD_ALL
    int GetMinderungsStatistik(CZiffernChecks* groups, std::string& out,
                               COstabschlagTabelle* reductions) override;
    // Invoice i as the DDS invoice it is, or null.
    DDSrzRechnung* GetDDSRechnung(int i);
    void InitMembers() override;
    std::string GetDateiPfad() override; // the container's path while one is set
    // Length check, control record and its checks; returns 1.
    int PrepareFile() override;
    // The text of record i, as ReadSatzText reads it.
    const char* ReadSatz(int i) override;
    // Enters an attachment file into the attachment list; null when the list is missing or full.
    virtual CAnlage* AddAnlageDatei(const std::string& path) = 0;

    // Reads record i (256 characters, converted from the file's character set) into the file's
    // record buffer, valid until the next read; null when i is outside 0 .. record count - 1.
    // Raises 34 for a short or malformed record and 23 for a failed header check.
    const char* ReadSatzText(int i);
    // The same with the header parsed into kopf (K is the header of the file's own reads).
    const char* ReadSatzText(int i, SatzHeader& kopf);
    // Parses a record header into K; 0, or -1 .. -5 for the first failing check.
    int ParseSatzHeader(std::string_view satz);
    int ParseSatzHeader(std::string_view satz, SatzHeader& kopf);
    // Parses and checks the control record (the header must be in K already) and sets the
    // layouts of the file's version; returns the control record object and the declared number
    // of data records.
    std::unique_ptr<CSatz> ParseKontrollsatz(std::string_view satz, std::int32_t& deklarierteSaetze);
    // The version gate and the layouts of all record types for m_version; raises -10.
    bool SetSatzLayouts();
    // Data records that are flagged invoice headers (type 0100).
    int GetAnzahlMarkierteKopfsaetze() const;

    // Attachment list and work directory.
    // The private work directory of this batch (ending in '/'), made on first use (0700, owned by
    // the user, no link followed). Ends the process with exit code 1 after a message when it
    // cannot be made.
    std::string GetAnlagenDir();
    // Writes the attachment container of the current list (under a temporary name, renamed into
    // place when whole) and sets the container path. Raises 34 for an incomplete list or one that
    // does not fit the format, platform::FileException for file errors.
    void WriteAnlagenContainer();
    // The work directory holds a "*.tif" or "*.ini" file.
    bool HasAnlagenDateien();
    // Deletes the work directory's files (and the directory): 0, -1 missing, -2 listing failed,
    // -3 a deletion failed, or the error number of the failed removal of the directory.
    int ClearAnlagenDir(bool removeDir);
    // A new list from the work directory's images; raises -703 when a list exists already.
    void AddFromTempDDS();
    // A new, empty list for declared invoices x 25 entries. The invoices' attachment lists are reset.
    void ResetAnlagen();
    // A new list of n empty entries, all counted as used. The invoices' attachment lists are reset.
    void SetAnlagenAnzahl(int n);
    // Records the side INI at path in e when it exists; false (and e without side INI) otherwise.
    bool SetAnlageIni(CAnlage* e, const std::string& path);
    // Regular files matching a pattern "directory/name-pattern"; 0 when none.
    int CountFiles(const std::string& pattern);
    // The list's capacity.
    std::int32_t GetAnlagenKapazitaet() const { return m_anlagenKapazitaet; }
    // Where an entry's file lies: an entry read from a container names its file as the container
    // stores it, and its unpacked copy lies in the work directory under m_dateiName; any other
    // entry names the file itself.
    std::string GetAnlageDatei(const CAnlage& e);
    // The same for the entry's side INI; empty when it has none.
    std::string GetAnlageIniDatei(const CAnlage& e);
    // Removes every file the container reader unpacked, and the work directory when that leaves
    // it empty: a refused container leaves nothing behind.
    void EntferneEntpackt() noexcept;

    // Splits the multipage TIFF pfad ("<folder>/A<name>", taken from the container) into single
    // pages with the external splitter werkzeug (an absolute path), started with an argument
    // vector: the pages become "<folder>/x<name without its last digit><page>.tif", the copy given
    // to the splitter and pfad are removed. The folder is the export's private work folder
    // (ExportOrdner). Returns the number of pages, or -1 when the attachment is a damaged TIFF (a
    // page that cannot be read, a directory chain that ends early, image data past the file's end;
    // the splitter is not started then and the log says why), when the splitter failed (its exit
    // status, "Failure" in the first 5000 bytes of its log ziel/lfclog.txt, fewer pages than the
    // attachment holds) or the copy could not be made. Raises -139 when the splitter cannot be
    // started, -138 when the user gives up waiting for it (it is ended then), -609 when a file
    // cannot be deleted; platform::FileException when the log cannot be read.
    int MultiTiffExtract(const std::string& werkzeug, int index, const std::string& pfad,
                         const std::string& ziel);
    // How long the export waits for the splitter before it asks whether to go on waiting.
    static std::chrono::milliseconds s_splitWarteZeit;

    std::unique_ptr<CAnlage[]> m_pAnlage; // attachment list; null until one is made
    std::int32_t m_anlagenAnzahl = 0;     // entries in use
    std::int32_t m_anlagenIni = 0;        // entries with a side INI
    std::string m_anlagenDir;             // work directory; empty until asked for
    std::string m_containerPfad;          // container written or read; empty otherwise
    SatzHeader K;

protected:
    // Opens the file for reading (raises -1 with the file-error text). The concrete class runs
    // the opening sequence, since only it can answer the interface and version it expects.
    DDSrzDatei(const std::string& path, int currencyRequired, int strict);
    // PrepareFile, for the opening sequences of the concrete classes.
    int Vorbereiten();
    std::unique_ptr<CSatz> ErzeugeSatz(std::size_t s, std::int32_t satzart, bool markiert) override;
    std::vector<CSatzLayout> AktuelleLayouts() const override;
    // CheckFelder of record s on the layouts as they stand, read again from the file.
    bool PruefeSatzOhneObjekt(std::size_t s, int& feld, std::string& inhalt, char& typ) override;

    // Makes a new list of n entries (the old one is released, the invoices forget theirs).
    void NeueAnlagenListe(std::int32_t n);
    // Refuses a file without a whole record before its header is used.
    void PruefeMindestensEinSatz();
    // The length check and record 0 with its header check; true when record 0 is a container header.
    bool LeseErstenSatz(std::string& satz0);
    // The path of the external TIFF page splitter from the machine settings; empty when missing.
    static std::string LeseSplitTiffPath();
    // Runs extrahiere (an attachment taken out of the container into pfad); anything but 1 or a
    // file error removes pfad and raises -605 naming the attachment's name in the export folder
    // ziel, so that the export never splits a file it did not take.
    void ExtrahiereFuerExport(const std::function<int()>& extrahiere, const std::string& pfad,
                              const std::string& ziel);

    // The private folder one export works in, below the user's private temporary directory. The
    // user's export folder receives files only under names it does not hold yet, so that no file
    // of the user's is replaced or removed, whatever names it holds.
    class ExportOrdner {
    public:
        // Makes the work folder; -605 naming ziel when it cannot be made.
        explicit ExportOrdner(std::string ziel);
        // An export that did not finish leaves what the work folder holds (the pages done, the
        // attachment it failed on, the splitter's log) in the export folder for a look, each only
        // where its name is free; then the work folder goes.
        ~ExportOrdner();
        ExportOrdner(const ExportOrdner&) = delete;
        ExportOrdner& operator=(const ExportOrdner&) = delete;

        const std::string& Pfad() const { return m_werk; }
        const std::string& Ziel() const { return m_ziel; }
        // Where attachment nummer is taken out of the container: "<work>/A%05d00.tif".
        std::string Anlage(int nummer) const;
        // Moves the result pages and the log into the export folder, never over an existing name.
        // A name taken there shows "MoveFile ging schief ..." naming it and takes back what was
        // moved, so that the folder is as before: -1. Else seiten.
        [[nodiscard]] int Abschliessen(int seiten);

    private:
        std::string m_ziel;
        std::string m_werk;
        bool m_fertig = false;
    };

    // Container reading shared by both interfaces.
    struct ContainerKopf {
        std::int32_t verzeichnis = 0; // directory records (u - 1)
        std::int32_t saetze = 0;      // billing records (d + 1)
        std::int32_t referenzen = 0;  // reference count
    };
    struct ContainerEintrag {
        std::string gespeichert; // the name as the container stores it
        std::string name;        // its file-name part, checked to be one safe path component
        std::int64_t offset = 0; // byte position in the container
        std::uint32_t groesse = 0;
    };
    // Reads and checks the numbers of the container header (record 0) against the container's size.
    ContainerKopf LeseContainerKopf(std::string_view satz0);
    // Parses the billing records' control record, refuses them with the errors of PrepareFile
    // before anything is unpacked, and unpacks them into the work directory; returns the unpacked
    // file's path.
    std::string EntpackeAbrechnung(const ContainerKopf& kopf);
    // Directory record i (1 .. u - 1), its data checked to lie inside the container behind the
    // header, the directory and the billing records.
    ContainerEintrag LeseContainerEintrag(std::int32_t i, const ContainerKopf& kopf);
    // Copies size bytes from offset of the container into a new file target (an old file of that
    // name is removed first; no link is followed).
    void KopiereAusContainer(const platform::File& container, std::int64_t offset, std::int64_t groesse,
                             const std::string& target);
    // Makes the unpacked billing records the opened file and remembers the container.
    void UebernehmeEntpackt(const std::string& container, const std::string& entpackt);
    // Copies an entry of the container into the work directory and notes the file as unpacked.
    void EntpackeEintrag(std::int64_t offset, std::int64_t groesse, const std::string& name);
    // Refuses a control record whose declared record count is not real or that is no control
    // record, and a file of another interface (the checks of PrepareFile, with its messages).
    void PruefeKontrollsatz(std::int32_t deklariert, std::int32_t real, std::string_view satz);
    // Raises the container error -703 with a reason.
    [[noreturn]] void ContainerFehler(const std::string& grund) const;

    std::int32_t m_kontrollSaetze = 0;   // declared data records of the last control record parsed
    std::vector<std::string> m_entpackt; // files unpacked from the container, for the clean-up of a refusal

private:
    struct LadeZustand;
    struct Schritte;
    bool LOAD_ALL();
    // The ranges of the n data records with the state each starts from (the pass over the types).
    std::vector<LadeZustand> PlaneTeile(std::int32_t n);
    // Reads what the records before a range leave, where the pass over the types found them.
    void StarteLauf(LadeZustand& z);
    // One record of the load: taken into its slot, then an invoice header or another record.
    void LadeSatz(LadeZustand& z, std::int32_t s);
    // The steps of LOAD_ALL: a record taken into its slot, an invoice header, another record of
    // the current invoice.
    void NimmSatz(LadeZustand& z, std::int32_t s, const char* text);
    void OeffneRechnung(LadeZustand& z, std::int32_t s);
    void LadeRechnungssatz(LadeZustand& z, std::int32_t s, bool markiert);
    void Lade0200(LadeZustand& z, std::int32_t s);
    void Lade0850(LadeZustand& z, std::int32_t s);
    void Grundwerte();
    // The 256 bytes of record i as they stand in the file; a short record is a container error.
    std::string ReadSatzRoh(std::int32_t i);
    void PruefeKontrollwerte(const std::string& medium, const std::string& folge);
    std::int64_t SummeBetraege(bool& regulaer) const;
    // The 256 bytes of record s in the file's character set converted; raises 34 when short.
    void LeseSatzKopie(std::size_t s, std::array<char, kSatzLaenge>& satz);
    // Whether the invoice has a first 0110 record that is not flagged.
    bool HatTextsatz(const CRechnung& rechnung) const;

    std::int32_t m_anlagenKapazitaet = 0;
    std::uint64_t m_kontrollKennung = 0; // fingerprint of the control record, keys the work directory
};

// "C850" and "C437" read as their DOS code pages, "ASCI" as the German DOS code page 850.
void DDSrzZeichensatzNachAnsi(const std::string& zeichensatz, char* satz, std::size_t n);
