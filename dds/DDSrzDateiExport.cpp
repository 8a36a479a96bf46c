// The export of an invoice's attachments as single pages: the external TIFF page splitter run
// shared by both interfaces, in a private work folder from which only finished pages reach the
// user's folder.
#include "dds/DDSrzDatei.h"

#include "model/CQuzException.h"
#include "platform/dir.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/prompt.h"
#include "platform/tiff_pages.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fmt/printf.h>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kLogPruefung = 5000;

// The page files the splitter wrote for the copy: "<copy stem>_Page<suffix><ext>", in page order
// (the splitter numbers its pages so that their names sort in page order).
std::vector<platform::DirEntry> seiten_dateien(const fs::path& dir, const std::string& stamm,
                                               const std::string& endung) {
    std::error_code ec;
    std::vector<platform::DirEntry> alle = platform::list_files(dir, stamm + "_Page*" + endung, ec);
    return ec ? std::vector<platform::DirEntry>{} : alle;
}

void entferne(const fs::path& p) {
    ::unlink(p.c_str());
}

// The pages of the attachment when every one of them can be read whole; else the reason, written
// to the log as the splitter would report its own failure.
int pruefe_anlage(const fs::path& anlage, const fs::path& log) {
    try {
        return platform::tiff_check_pages(anlage);
    } catch (const std::exception& e) {
        const std::string grund = fmt::sprintf("Failure: %s\n", e.what());
        try {
            platform::write_file_atomic(log, grund);
        } catch (const std::exception&) {
            // the export fails all the same; only the reason is not kept
        }
        return -1;
    }
}

std::string befehlszeile(const std::vector<std::string>& args) {
    std::string s;
    for (std::size_t i = 0; i < args.size(); ++i)
        s += (i ? " " : "") + args[i];
    return s;
}

} // namespace

std::chrono::milliseconds DDSrzDatei::s_splitWarteZeit{150000};

void DDSrzDatei::ExtrahiereFuerExport(const std::function<int()>& extrahiere, const std::string& pfad,
                                      const std::string& ziel) {
    int ok = 0;
    try {
        ok = extrahiere();
    } catch (const platform::FileException&) {
        ok = 0;
    }
    // Nothing extracted means nothing to split: an older file of that name must not stand in.
    if (ok != 1) {
        entferne(pfad);
        THROW_QUZ(-605, fmt::sprintf("Fehler bei Extraktion der Anlagedateien! \"%s\"",
                                     (fs::path(ziel) / fs::path(pfad).filename()).string()));
    }
}

int DDSrzDatei::MultiTiffExtract(const std::string& werkzeug, int index, const std::string& pfad,
                                 const std::string& ziel) {
    const fs::path log = fs::path(ziel) / "lfclog.txt";
    const fs::path anlage(pfad);
    const fs::path dir = anlage.parent_path();
    const std::string name = anlage.filename().string();
    const std::string endung = anlage.extension().string();
    // The copy is the attachment's name with its leading 'A' turned into 'x'.
    const std::string kopieName = "x" + name.substr(1);
    const fs::path kopie = dir / kopieName;
    const std::string kopieStamm = fs::path(kopieName).stem().string();

    entferne(log); // the log of the attachment before is not this run's
    std::error_code ec;
    // The work folder is new, but a copy is never made over a file all the same: that would split
    // another image's pages under this attachment's number.
    if (!platform::copy_file(anlage, kopie, true, ec)) {
        platform::prompt(fmt::sprintf("CopyFile ging schief Fehlercode: %d Datei: %s", ec.value(), name), "",
                         platform::PromptIcon::none);
        return -1;
    }

    // libtiff's own page count follows the same broken directory chain as the splitter and cannot
    // see pages lost with it: a damaged attachment is refused before anything is split.
    const int erwartet = pruefe_anlage(anlage, log);
    if (erwartet < 1)
        return -1;

    const std::vector<std::string> args = {werkzeug, kopie.string(), (dir / (kopieStamm + "_Page")).string()};
    const std::string zeile = befehlszeile(args);
    pid_t pid = -1;
    // Only an absolute path: a bare name would run whatever the working directory holds.
    if (!werkzeug.empty() && fs::path(werkzeug).is_absolute())
        pid = platform::spawn_process(werkzeug, args, ec, {log, log, false});
    if (pid <= 0)
        THROW_QUZ(-139, fmt::sprintf("Fehler bei Start von: \"%s\" (%s) (Rechnung-Nr.%d)", zeile,
                                     "-1412584499", index + 1));

    int status = -1;
    while (!platform::wait_process_for(pid, s_splitWarteZeit, status)) {
        const platform::PromptAnswer a = platform::prompt(
            "Zeitüberschreitung beim Warten auf den Druckvorgang (MultiTiffExtract)! Soll weiter gewartet "
            "werden?",
            "Warnung/Timeout", platform::PromptIcon::warning, platform::PromptButtons::yes_no);
        if (a != platform::PromptAnswer::yes) {
            platform::kill_process(pid); // nothing may go on writing into the folder
            THROW_QUZ(-138, fmt::sprintf("Fehler bei warten von: \"%s\" (%s) (Rechnung-Nr.%d)", zeile, "0",
                                         index + 1));
        }
    }

    std::string anfang(kLogPruefung, '\0');
    {
        platform::File f(log, platform::File::Mode::read); // throws when the log cannot be read
        anfang.resize(f.read_at(0, anfang.data(), anfang.size()));
    }
    // The splitter reports a failure by its exit status and its messages in the log.
    if (status != 0 || anfang.find("Failure") != std::string::npos)
        return -1;

    const std::vector<platform::DirEntry> seiten = seiten_dateien(dir, kopieStamm, endung);
    int n = static_cast<int>(seiten.size());
    // A damaged attachment can make the splitter stop early and still end well: fewer pages than
    // the attachment holds is a failed run, not a shorter printout.
    if (erwartet > std::max(n, 1))
        return -1;
    if (n >= 1) {
        const std::string basis = kopieStamm.substr(0, kopieStamm.size() - 1);
        bool alleUmbenannt = true;
        for (int j = 1; j <= n; ++j) {
            const fs::path von = seiten[static_cast<std::size_t>(j - 1)].path;
            const fs::path nach = dir / fmt::sprintf("%s%d%s", basis, j, endung);
            // The work folder holds no page of that name; never over a file all the same.
            if (!platform::move_file(von, nach, false, ec)) {
                platform::prompt(
                    fmt::sprintf("MoveFile ging schief Fehlercode: %d Datei: %s", ec.value(), von.string()),
                    "", platform::PromptIcon::none);
                alleUmbenannt = false;
            }
        }
        // A page that could not take its name is not exported: the run failed, and its files stay.
        if (!alleUmbenannt)
            return -1;
        if (::unlink(kopie.c_str()) != 0)
            THROW_QUZ(-609, fmt::sprintf("Fehler bei MultiTiffExtract/Löschen der Anlagedatei! \"%s\"",
                                         kopie.string()));
    } else {
        platform::FileStatus st;
        n = platform::stat_path(kopie, st) && st.regular ? 1 : 0;
    }
    if (::unlink(anlage.c_str()) != 0)
        THROW_QUZ(-609, fmt::sprintf("Fehler bei MultiTiffExtract/Löschen der Anlagedatei! \"%s\"", pfad));
    return n;
}

DDSrzDatei::ExportOrdner::ExportOrdner(std::string ziel) : m_ziel(std::move(ziel)) {
    std::string muster;
    try {
        muster = (platform::private_temp_dir() / "export-XXXXXX").string();
    } catch (const platform::FileException&) {
        muster.clear();
    }
    if (muster.empty() || !::mkdtemp(muster.data()))
        THROW_QUZ(-605, fmt::sprintf("Fehler bei Extraktion der Anlagedateien! \"%s\"", m_ziel));
    m_werk = muster;
}

DDSrzDatei::ExportOrdner::~ExportOrdner() {
    std::error_code ec;
    if (!m_fertig)
        for (const platform::DirEntry& e : platform::list_files(m_werk, "*", ec))
            // A name the export folder holds keeps its file; ours goes with the work folder.
            static_cast<void>(platform::move_file(e.path, fs::path(m_ziel) / e.name, false, ec));
    fs::remove_all(m_werk, ec);
}

std::string DDSrzDatei::ExportOrdner::Anlage(int nummer) const {
    return fmt::sprintf("%s/A%05d00.tif", m_werk, nummer);
}

int DDSrzDatei::ExportOrdner::Abschliessen(int seiten) {
    std::error_code ec;
    const std::vector<platform::DirEntry> dateien = platform::list_files(m_werk, "*", ec);
    std::vector<const platform::DirEntry*> verschoben;
    for (const platform::DirEntry& e : dateien) {
        const fs::path nach = fs::path(m_ziel) / e.name;
        if (platform::move_file(e.path, nach, false, ec)) {
            verschoben.push_back(&e);
            continue;
        }
        platform::prompt(
            fmt::sprintf("MoveFile ging schief Fehlercode: %d Datei: %s", ec.value(), nach.string()), "",
            platform::PromptIcon::none);
        // Half an export is no export: what was moved goes back, the folder stays as it was.
        for (const platform::DirEntry* v : verschoben)
            static_cast<void>(platform::move_file(fs::path(m_ziel) / v->name, v->path, false, ec));
        m_fertig = true;
        return -1;
    }
    m_fertig = true;
    return seiten;
}
