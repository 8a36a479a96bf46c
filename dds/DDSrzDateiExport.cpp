// The export of an invoice's attachments as single pages: the external TIFF page splitter run
// shared by both interfaces.
#include "dds/DDSrzDatei.h"

#include "model/CQuzException.h"
#include "platform/dir.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/prompt.h"
#include "platform/tiff_pages.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fmt/printf.h>
#include <unistd.h>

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

// The splitter's own traces of an earlier run for the same attachment: its page files and its
// log, which it writes anew and which must not be taken for this run's output. The copy and the
// result pages are left alone: the export overwrites no file of the folder.
void entferne_alte_seiten(const fs::path& dir, const std::string& kopieStamm, const std::string& endung,
                          const fs::path& log) {
    entferne(log);
    for (const auto& e : seiten_dateien(dir, kopieStamm, endung))
        entferne(e.path);
}

// Pages of the attachment as libtiff reads them; -1 when it cannot read the file at all.
int seiten_der_anlage(const fs::path& anlage) {
    try {
        return platform::tiff_page_count(anlage);
    } catch (const std::exception&) {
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

void DDSrzDatei::ExtrahiereFuerExport(const std::function<int()>& extrahiere, const std::string& pfad) {
    int ok = 0;
    try {
        ok = extrahiere();
    } catch (const platform::FileException&) {
        ok = 0;
    }
    // Nothing extracted means nothing to split: an older file of that name must not stand in.
    if (ok != 1) {
        entferne(pfad);
        THROW_QUZ(-605, fmt::sprintf("Fehler bei Extraktion der Anlagedateien! \"%s\"", pfad));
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

    entferne_alte_seiten(dir, kopieStamm, endung, log);
    std::error_code ec;
    // A file of the copy's name (from an earlier run, or the user's) is neither replaced nor split
    // in place of this attachment: that would export another image's pages under its number.
    if (!platform::copy_file(anlage, kopie, true, ec)) {
        platform::prompt(fmt::sprintf("CopyFile ging schief Fehlercode: %d Datei: %s", ec.value(), name), "",
                         platform::PromptIcon::none);
        return -1;
    }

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
    if (const int erwartet = seiten_der_anlage(anlage); erwartet > std::max(n, 1))
        return -1;
    if (n >= 1) {
        const std::string basis = kopieStamm.substr(0, kopieStamm.size() - 1);
        bool alleUmbenannt = true;
        for (int j = 1; j <= n; ++j) {
            const fs::path von = seiten[static_cast<std::size_t>(j - 1)].path;
            const fs::path nach = dir / fmt::sprintf("%s%d%s", basis, j, endung);
            // Never over an existing file: a page of that name stays what it was.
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
