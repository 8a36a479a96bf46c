/*
 * Scans pages, keeps them in a multi-page TIFF working file and shows the current page in a
 * zoomable graphics view. AcquirePage runs the scan process and leaves the raw result in m_scan.
 * The scanning methods then reduce it, write it to the file at TempPath() and have LoadCurrentPage
 * read it back, so the view ends up showing what is stored. m_aktuelleSeite counts pages from 1
 * while the TIFF functions take indexes from 0, and m_seitenAnzahl is refreshed by
 * LoadCurrentPage. The scanbild functions do the pixel work on PageImage buffers and know nothing
 * of the window.
 */
#include "client/CScanBitmapWindow.h"

#include "app/CClientApp.h"
#include "app/Edition.h"
#include "platform/file.h"
#include "platform/prompt.h"

#include <QApplication>
#include <QEventLoop>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QInputDialog>
#include <QPalette>
#include <QProgressDialog>
#include <QScrollBar>
#include <QTimer>

#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <system_error>

namespace fs = std::filesystem;
using platform::PageImage;
using platform::PixelFormat;

namespace {

constexpr double kMinZoom = 0.01;
constexpr double kMaxZoom = 16.0;
constexpr double kZoomStep = 1.25;

void fehler(const std::string& text, platform::PromptIcon icon = platform::PromptIcon::error) {
    platform::prompt(text, edition::kProduct, icon);
}

// Integer weights that add up to 1000, with 500 added for rounding, so white stays exactly 255 and
// pure red gives (76245 + 500) / 1000 = 76. Expects three bytes at p in R, G, B order.
std::uint8_t luminance(const std::uint8_t* p) {
    return static_cast<std::uint8_t>((299 * p[0] + 587 * p[1] + 114 * p[2] + 500) / 1000);
}

// Quantises an 8-bit sample to levels evenly spread over 0..255.
std::uint8_t quantise(std::uint8_t v, int levels) {
    // Needs levels >= 2, otherwise the next line divides by zero. With 16 levels, 100 lies at
    // 5.88, is rounded to step 6 and comes back as 6 * 255 / 15 = 102; 0 and 255 map to
    // themselves.
    const int step = std::lround(v * (levels - 1) / 255.0);
    return static_cast<std::uint8_t>(std::lround(step * 255.0 / (levels - 1)));
}

// An RGBA or palette page as plain RGB, so the filters see one layout.
PageImage as_rgb(const PageImage& page) {
    if (page.format == PixelFormat::rgb8)
        return page;
    PageImage out;
    out.width = page.width;
    out.height = page.height;
    out.format = PixelFormat::rgb8;
    out.x_dpi = page.x_dpi;
    out.y_dpi = page.y_dpi;
    out.pixels.resize(out.stride() * std::size_t(out.height));
    const std::size_t n = std::size_t(page.width) * std::size_t(page.height);
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t* o = &out.pixels[i * 3];
        if (page.format == PixelFormat::rgba8) {
            // Alpha is dropped, not blended against a background.
            std::copy_n(&page.pixels[i * 4], 3, o);
        } else if (page.format == PixelFormat::indexed8) {
            // Palette entries are 0xRRGGBB. An index beyond the end of the palette becomes black
            // instead of reading outside it.
            const std::uint8_t k = page.pixels[i];
            const std::uint32_t c = k < page.palette.size() ? page.palette[k] : 0;
            o[0] = std::uint8_t(c >> 16);
            o[1] = std::uint8_t(c >> 8);
            o[2] = std::uint8_t(c);
        } else {
            o[0] = o[1] = o[2] = page.pixels[i];
        }
    }
    return out;
}

// The input must already be rgb8, because three bytes are read per pixel; callers pass it through
// as_rgb first. The format is only a label here: for bilevel the caller still has to threshold the
// samples, which also take one byte each.
PageImage as_gray(const PageImage& rgb, PixelFormat format) {
    PageImage out;
    out.width = rgb.width;
    out.height = rgb.height;
    out.format = format;
    out.x_dpi = rgb.x_dpi;
    out.y_dpi = rgb.y_dpi;
    const std::size_t n = std::size_t(rgb.width) * std::size_t(rgb.height);
    out.pixels.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        out.pixels[i] = luminance(&rgb.pixels[i * 3]);
    return out;
}

bool is_gray(const PageImage& p) {
    return p.format == PixelFormat::gray8 || p.format == PixelFormat::bilevel;
}

} // namespace

namespace scanbild {

QImage ToQImage(const PageImage& page) {
    // The QImage constructors below read stride * height bytes straight from the vector, so a page
    // with too few pixels yields a null image instead of an overrun.
    if (page.width <= 0 || page.height <= 0 || page.pixels.size() < page.stride() * std::size_t(page.height))
        return {};
    const auto bpl = static_cast<qsizetype>(page.stride());
    switch (page.format) {
    case PixelFormat::bilevel:
    case PixelFormat::gray8:
        // This QImage constructor only borrows the buffer. copy() detaches the result, so it
        // outlives the page and later changes to the pixels do not reach it.
        return QImage(page.pixels.data(), page.width, page.height, bpl, QImage::Format_Grayscale8).copy();
    case PixelFormat::indexed8: {
        QImage img = QImage(page.pixels.data(), page.width, page.height, bpl, QImage::Format_Indexed8).copy();
        QList<QRgb> table;
        for (std::uint32_t c : page.palette)
            table.push_back(qRgb(int(c >> 16) & 0xFF, int(c >> 8) & 0xFF, int(c) & 0xFF));
        // Padded to 256 entries so that every possible 8-bit index has a colour, black for those
        // the palette does not define.
        while (table.size() < 256)
            table.push_back(qRgb(0, 0, 0));
        img.setColorTable(table);
        return img;
    }
    case PixelFormat::rgb8:
        return QImage(page.pixels.data(), page.width, page.height, bpl, QImage::Format_RGB888).copy();
    case PixelFormat::rgba8:
        return QImage(page.pixels.data(), page.width, page.height, bpl, QImage::Format_RGBA8888).copy();
    }
    return {};
}

PageImage FromScan(const scanning::ScanImage& scan) {
    PageImage page;
    page.width = scan.width;
    page.height = scan.height;
    // Anything other than one channel is taken as three-channel RGB.
    page.format = scan.channels == 1 ? PixelFormat::gray8 : PixelFormat::rgb8;
    page.pixels = scan.pixels;
    page.x_dpi = page.y_dpi = scan.dpi;
    return page;
}

// Changes the page in place to roughly the given colour depth; values below 1 or from 24 up leave
// it untouched. Samples stay one byte each, so this lowers the number of distinct values, not the
// buffer size per sample. Only PackPalette makes the pixels smaller.
void ReduceColours(PageImage& page, int bits) {
    if (bits < 1 || bits >= 24 || page.width <= 0 || page.height <= 0)
        return;
    if (bits == 1) {
        page = as_gray(as_rgb(page), PixelFormat::bilevel);
        // Fixed threshold at mid-scale: 127 becomes 0 and 128 becomes 255.
        for (std::uint8_t& v : page.pixels)
            v = v < 128 ? 0 : 255;
        return;
    }
    if (is_gray(page) || page.format == PixelFormat::indexed8) {
        // Gray samples have 8 bits already, so a depth of 8 to 23 has nothing to remove. Indexed
        // pages fall through to the colour path, since their bytes are palette positions and
        // cannot be quantised as brightness.
        if (is_gray(page) && bits >= 8)
            return;
        if (is_gray(page)) {
            const int levels = 1 << bits;
            for (std::uint8_t& v : page.pixels)
                v = quantise(v, levels);
            return;
        }
    }
    // Colour: the bits spread over the three channels.
    page = as_rgb(page);
    // Integer division, with at least one bit per channel: 8 bits give 2 per channel, so 4 levels
    // and at most 64 colours; 2 bits give 2 levels and at most 8 colours. Every depth up to 8
    // therefore fits a 256-entry palette.
    const int levels = 1 << std::max(1, bits / 3);
    for (std::uint8_t& v : page.pixels)
        v = quantise(v, levels);
}

// Replaces each sample by the median of its 3x3 neighbourhood, channel by channel. Indexed pages
// are left alone because palette positions have no meaningful order, so the filter has to run
// before PackPalette.
void MedianFilter(PageImage& page) {
    if (page.format != PixelFormat::bilevel && page.format != PixelFormat::gray8 &&
        page.format != PixelFormat::rgb8)
        return;
    const int ch = platform::bytes_per_pixel(page.format);
    const int w = page.width;
    const int h = page.height;
    // Results go to a separate buffer, as later pixels must still see unfiltered neighbours.
    std::vector<std::uint8_t> out(page.pixels.size());
    std::array<std::uint8_t, 9> nb{};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < ch; ++c) {
                int k = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        // At the border the edge pixels are repeated, so there are always nine
                        // samples. At the top left corner the corner pixel itself counts four
                        // times.
                        const int yy = std::clamp(y + dy, 0, h - 1);
                        const int xx = std::clamp(x + dx, 0, w - 1);
                        nb[std::size_t(k++)] =
                            page.pixels[(std::size_t(yy) * std::size_t(w) + std::size_t(xx)) *
                                            std::size_t(ch) +
                                        std::size_t(c)];
                    }
                // Only the fifth smallest of the nine is needed, so a partial ordering is enough.
                std::nth_element(nb.begin(), nb.begin() + 4, nb.end());
                out[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * std::size_t(ch) + std::size_t(c)] =
                    nb[4];
            }
    page.pixels = std::move(out);
}

// Converts losslessly to one palette byte per pixel, numbering colours in order of first
// appearance. All results are built aside and stored at the end, so a page with more than 256
// colours is left exactly as it was; callers can tell from the format.
void PackPalette(PageImage& page) {
    if (page.format != PixelFormat::rgb8)
        return;
    std::map<std::uint32_t, std::uint8_t> index;
    const std::size_t n = std::size_t(page.width) * std::size_t(page.height);
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* p = &page.pixels[i * 3];
        const std::uint32_t c = (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
        auto it = index.find(c);
        if (it == index.end()) {
            if (index.size() == 256)
                return; // more colours than a palette holds
            // The size is read before the insertion, so the first colour gets 0 and the 256th gets
            // 255, which still fits the byte.
            it = index.emplace(c, std::uint8_t(index.size())).first;
        }
        out[i] = it->second;
    }
    // The map is sorted by colour, not by index, so each entry is written to its own slot instead
    // of being appended.
    page.palette.assign(index.size(), 0);
    for (const auto& [c, k] : index)
        page.palette[k] = c;
    page.pixels = std::move(out);
    page.format = PixelFormat::indexed8;
}

// Returns a page with one byte per pixel: gray, bilevel and indexed pages unchanged, colour pages
// with an exact palette if they have at most 256 colours, otherwise with an approximated one.
PageImage EightBit(const PageImage& page) {
    if (is_gray(page) || page.format == PixelFormat::indexed8)
        return page;
    PageImage rgb = as_rgb(page);
    PageImage packed = rgb;
    PackPalette(packed);
    if (packed.format == PixelFormat::indexed8)
        return packed;
    // More than 256 colours: Qt's palette conversion picks them.
    const QImage img = ToQImage(rgb).convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
    PageImage out;
    out.width = img.width();
    out.height = img.height();
    out.format = PixelFormat::indexed8;
    out.x_dpi = page.x_dpi;
    out.y_dpi = page.y_dpi;
    out.pixels.resize(out.stride() * std::size_t(out.height));
    for (int y = 0; y < out.height; ++y)
        std::copy_n(img.constScanLine(y), out.width, &out.pixels[std::size_t(y) * out.stride()]);
    for (QRgb c : img.colorTable())
        out.palette.push_back((std::uint32_t(qRed(c)) << 16) | (std::uint32_t(qGreen(c)) << 8) |
                              std::uint32_t(qBlue(c)));
    return out;
}

PageImage Rotate(const PageImage& page, int quarterTurns) {
    // Brings any count, negative ones included, into 0..3: -1 becomes 3 and 5 becomes 1. Plain %
    // would keep the negative sign.
    const int turns = ((quarterTurns % 4) + 4) % 4;
    if (turns == 0)
        return page;
    const std::size_t bpp = std::size_t(platform::bytes_per_pixel(page.format));
    // Starting from a copy carries over the format and palette; the loop then overwrites every
    // pixel.
    PageImage out = page;
    const int w = page.width;
    const int h = page.height;
    // A quarter turn exchanges the sides, and the two resolutions go with them so that the
    // physical page size stays right.
    if (turns != 2) {
        out.width = h;
        out.height = w;
        std::swap(out.x_dpi, out.y_dpi);
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int nx = 0;
            int ny = 0;
            // For a page 3 wide and 2 high, pixel (0,0) moves to (1,0) in the 2x3 result, the top
            // right corner. With three turns it moves to (0,2), the bottom left.
            if (turns == 1) { // clockwise
                nx = h - 1 - y;
                ny = x;
            } else if (turns == 2) {
                nx = w - 1 - x;
                ny = h - 1 - y;
            } else {
                nx = y;
                ny = w - 1 - x;
            }
            std::copy_n(&page.pixels[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * bpp], bpp,
                        &out.pixels[(std::size_t(ny) * std::size_t(out.width) + std::size_t(nx)) * bpp]);
        }
    return out;
}

} // namespace scanbild

CScanBitmapWindow::CScanBitmapWindow(QWidget* parent) : QGraphicsView(parent) {
    setScene(new QGraphicsScene(this));
    setBackgroundBrush(QApplication::palette().color(QPalette::Dark));
    setAlignment(Qt::AlignCenter);
    setTransformationAnchor(QGraphicsView::AnchorViewCenter);
    // The default chooser, a modal list. A replacement must likewise return an index into the
    // labels, or -1 when nothing was chosen.
    m_chooseSource = [this](const std::vector<std::string>& labels) {
        QStringList items;
        for (const std::string& l : labels)
            items << QString::fromStdString(l);
        bool ok = false;
        const QString chosen = QInputDialog::getItem(this, QStringLiteral("Quelle wählen"),
                                                     QStringLiteral("Scanner:"), items, 0, false, &ok);
        return ok ? static_cast<int>(items.indexOf(chosen)) : -1;
    };
}

CScanBitmapWindow::~CScanBitmapWindow() {
    CloseTwain();
}

void CScanBitmapWindow::OpenTwain() {
    // SANE itself is only ever loaded by the scan program, once per scan or device list.
    m_twainOffen = true;
}

void CScanBitmapWindow::CloseTwain() {
    m_twainOffen = false;
}

fs::path CScanBitmapWindow::TempPath() const {
    return fs::path(m_tempDatei);
}

void CScanBitmapWindow::CancelScan() {
    // The pointer is set only while AcquirePage is waiting. Cancelling does not end that wait
    // directly; the loop there runs on until the process reports that it has finished.
    if (m_laufenderScan)
        m_laufenderScan->cancel();
}

// Scans one page into m_scan and shows it unprocessed, blocking the caller while the window stays
// responsive. Nothing is written to the working file here. Unless the status is ok, m_scan, the
// view and the remembered device stay as they were; showErrors affects only the message for a
// failed scan, and a cancelled one is silent.
scanning::ScanStatus CScanBitmapWindow::AcquirePage(bool showErrors) {
    OpenTwain();
    std::string geraet = m_geraet;
    // A device picked through SelectSource must match exactly. Only a name remembered from the
    // profile may be replaced by the first device found.
    scanning::DeviceChoice wahl = scanning::DeviceChoice::exact;
    CClientApp* app = GetClientApp();
    if (geraet.empty() && app) {
        // The device of the last scan, as long as SANE still offers it: the scan program looks, so
        // that the window waits for no device list of its own.
        geraet = app->GetProfileString("Scanner", "TwnSourceName", "");
        wahl = scanning::DeviceChoice::or_first;
    }
    scanning::ScanProcess worker;
    worker.start(geraet, m_einstellungen, m_geraeteOptionen, wahl);
    // Points at a local object, so it must be cleared again before this function returns.
    m_laufenderScan = &worker;
    {
        QProgressDialog fortschritt(QStringLiteral("Scan-Vorgang läuft ..."), QStringLiteral("Abbrechen"), 0,
                                    0, window());
        fortschritt.setWindowModality(Qt::WindowModal);
        fortschritt.setMinimumDuration(500);
        connect(&fortschritt, &QProgressDialog::canceled, this, &CScanBitmapWindow::CancelScan);
        // A nested event loop keeps painting and the cancel button working while the timer checks
        // the process every 20 ms. Other events are delivered too, so code reached from them can
        // run in the middle of a scan.
        QEventLoop loop;
        QTimer poll;
        connect(&poll, &QTimer::timeout, &loop, [&] {
            if (worker.finished())
                loop.quit();
        });
        poll.start(20);
        // Queued instead of called directly, so that it runs once the loop is processing events.
        if (m_onScanRunning)
            QTimer::singleShot(0, this, [this] { m_onScanRunning(); });
        if (!worker.finished())
            loop.exec();
    }
    m_laufenderScan = nullptr;
    scanning::ScanResult r = worker.wait();
    if (r.status == scanning::ScanStatus::ok) {
        m_letzteQuelle = r.device;
        if (app) {
            // The first failed write skips the remaining ones, so at most one report appears per
            // scan.
            if (!app->WriteProfileString("Scanner", "TwnSourceName", r.device.name) ||
                !app->WriteProfileString("Scanner", "TwnProductFamily", r.device.model) ||
                !app->WriteProfileString("Scanner", "TwnManufacturer", r.device.vendor))
                app->ReportProfileNotWritten("Scanner", "TwnSourceName");
        }
        m_scan = scanbild::FromScan(r.image);
        ShowImage(scanbild::ToQImage(m_scan));
    } else if (r.status == scanning::ScanStatus::failed && showErrors) {
        fehler(scanning::failure_text(r));
    }
    return r.status;
}

// The order matters: the median filter ignores indexed pages, so packing comes last. Filtering
// picks existing channel values, so a colour page reduced to 2 to 8 bits still has at most 64
// colours and always packs.
void CScanBitmapWindow::PostProcessPage() {
    scanbild::ReduceColours(m_scan, m_farbAufloesung);
    if (m_medianFilter)
        scanbild::MedianFilter(m_scan);
    if (m_farbAufloesung >= 2 && m_farbAufloesung <= 8)
        scanbild::PackPalette(m_scan);
}

void CScanBitmapWindow::ScanFirstPage(bool showErrors) {
    if (AcquirePage(showErrors) != scanning::ScanStatus::ok)
        return;
    PostProcessPage();
    try {
        platform::tiff_write_pages(TempPath(), {m_scan});
    } catch (const std::exception&) {
        fehler("Fehler beim bearbeiten der Seite bzw. Datei.");
        return;
    }
    // A new working copy starts at its first page (also after the last one was deleted).
    m_aktuelleSeite = 1;
    LoadCurrentPage();
    FitPage();
}

void CScanBitmapWindow::AppendPage(bool showErrors) {
    if (AcquirePage(showErrors) != scanning::ScanStatus::ok)
        return;
    PostProcessPage();
    try {
        platform::tiff_append_page(TempPath(), m_scan);
        // m_seitenAnzahl still holds the count from before the append, so the new page is one past
        // it. Set only after a successful write; otherwise the current page stays selected.
        m_aktuelleSeite = m_seitenAnzahl + 1;
    } catch (const std::exception&) {
        fehler("Fehler beim anfügen!", platform::PromptIcon::warning);
    }
    // Runs after a failure as well, because AcquirePage has already put the raw scan on screen and
    // the stored page has to replace it.
    LoadCurrentPage();
    FitPage();
}

void CScanBitmapWindow::InsertPage() {
    if (AcquirePage(true) != scanning::ScanStatus::ok)
        return;
    try {
        // Current page 3 gives index 2, and m_aktuelleSeite is left alone, so the reload below
        // reads that same position. The clamp covers a current page of 0, as DeleteTempFile leaves
        // it.
        const int vor = std::clamp(m_aktuelleSeite - 1, 0, m_seitenAnzahl);
        // PostProcessPage is not used here: the colour depth and median settings have no effect on
        // an inserted page, which is only brought to 8 bits per pixel.
        platform::tiff_insert_page(TempPath(), vor, scanbild::EightBit(m_scan));
    } catch (const std::exception&) {
        fehler("Fehler beim einfügen der Seite!");
    }
    LoadCurrentPage();
    FitPage();
}

// Changes the file and the page number only. The picture, m_seite and m_seitenAnzahl keep their
// old values until LoadCurrentPage is called.
bool CScanBitmapWindow::DeleteCurrentPage() {
    try {
        platform::tiff_delete_page(TempPath(), m_aktuelleSeite - 1);
    } catch (const std::exception&) {
        fehler("Die angezeigte Seite konnte nicht gelöscht werden!", platform::PromptIcon::warning);
        return false;
    }
    // Moves to the preceding page, from 4 to 3, but stays at 1 when the first page was deleted.
    m_aktuelleSeite = m_aktuelleSeite < 2 ? 1 : m_aktuelleSeite - 1;
    return true;
}

void CScanBitmapWindow::DeleteTempFile() {
    if (!IsLoaded())
        return;
    m_bild = QImage();
    m_seite = PageImage{};
    if (m_item) {
        // removeItem hands ownership back to the caller, hence the delete. With m_item null, the
        // next ShowImage creates a new item.
        scene()->removeItem(m_item);
        delete m_item;
        m_item = nullptr;
    }
    // The error_code overload does not throw; a file that cannot be removed is ignored and the
    // counters are reset regardless.
    std::error_code ec;
    fs::remove(TempPath(), ec);
    m_aktuelleSeite = 0;
    m_seitenAnzahl = 0;
}

bool CScanBitmapWindow::LoadCurrentPage() {
    m_seitenAnzahl = 0;
    try {
        // Both reads go into locals first, so if either throws, m_seite and the displayed picture
        // keep their previous content.
        PageImage seite = platform::tiff_read_page(TempPath(), m_aktuelleSeite - 1);
        const int anzahl = platform::tiff_page_count(TempPath());
        m_seite = std::move(seite);
        m_seitenAnzahl = anzahl;
        ShowImage(scanbild::ToQImage(m_seite));
        return true;
    } catch (const std::exception&) {
        // The page count stays readable when only the page was missing.
        try {
            m_seitenAnzahl = platform::tiff_page_count(TempPath());
        } catch (const std::exception&) {
        }
        fehler(fmt::sprintf("Die temporäre Datei \"%s\" konnte nicht geladen werden.", m_tempDatei));
        return false;
    }
}

bool CScanBitmapWindow::RotatePage(int hundredths) {
    if (!IsLoaded())
        return false;
    // The angle is in hundredths of a degree and wraps into 0..359: 9000 gives one quarter turn,
    // -9000 gives 270 and thus three. Angles between quarter turns are cut down, so 4500 gives
    // none.
    const int grad = ((hundredths / 100) % 360 + 360) % 360;
    const PageImage gedreht = scanbild::Rotate(m_seite, grad / 90);
    try {
        // The file is written before the members change, so after a failure the display still
        // matches the stored page.
        platform::tiff_replace_page(TempPath(), m_aktuelleSeite - 1, gedreht);
    } catch (const std::exception&) {
        fehler("Fehler beim überschreiben der Seite!");
        return false;
    }
    m_seite = gedreht;
    ShowImage(scanbild::ToQImage(m_seite));
    return true;
}

void CScanBitmapWindow::ShowImage(const QImage& image) {
    m_bild = image;
    const QPixmap pm = QPixmap::fromImage(image);
    if (!m_item) {
        m_item = scene()->addPixmap(pm);
        m_item->setTransformationMode(Qt::SmoothTransformation);
    } else {
        m_item->setPixmap(pm);
    }
    // Set explicitly because a scene's automatic rectangle grows but never shrinks; a smaller page
    // would otherwise keep the old scroll range.
    scene()->setSceneRect(m_item->boundingRect());
    ApplyZoom(m_zoom);
}

void CScanBitmapWindow::ApplyZoom(double factor) {
    // Every zoom change passes through here, so m_zoom stays within the limits. The transform is
    // replaced, not multiplied, so repeated steps do not accumulate in the view.
    m_zoom = std::clamp(factor, kMinZoom, kMaxZoom);
    setTransform(QTransform::fromScale(m_zoom, m_zoom));
}

void CScanBitmapWindow::FitPage() {
    if (!IsLoaded())
        return;
    const QSize v = maximumViewportSize();
    // The smaller ratio makes both sides fit: a 2000x2800 image in a 1000x700 viewport gives
    // min(0.5, 0.25) = 0.25. maximumViewportSize ignores scroll bars, so the result does not
    // depend on whether they are currently visible.
    ApplyZoom(std::min(double(v.width()) / m_bild.width(), double(v.height()) / m_bild.height()));
}

void CScanBitmapWindow::FitWidth() {
    if (!IsLoaded())
        return;
    // Leave room for the vertical scroll bar that a page taller than the window brings.
    const double breite = maximumViewportSize().width() - verticalScrollBar()->sizeHint().width();
    // The lower bound of one pixel keeps the factor positive when the window is narrower than the
    // scroll bar.
    ApplyZoom(std::max(1.0, breite) / m_bild.width());
}

void CScanBitmapWindow::ZoomIn() {
    ApplyZoom(m_zoom * kZoomStep);
}

void CScanBitmapWindow::ZoomOut() {
    ApplyZoom(m_zoom / kZoomStep);
}

int CScanBitmapWindow::GetZoomPercent() const {
    return static_cast<int>(std::lround(m_zoom * 100.0));
}

// Lets the user pick the device for later scans. Returns true only if a listed device was chosen;
// cancelling keeps the earlier m_geraet.
bool CScanBitmapWindow::SelectSource() {
    OpenTwain();
    std::vector<scanning::DeviceInfo> geraete;
    geraete = scanning::list_devices_isolated();
    if (geraete.empty()) {
        fehler("Fehler bei der Auswahl des Scanners  aufgetreten.");
        CloseTwain();
        return false;
    }
    std::vector<std::string> labels;
    for (const scanning::DeviceInfo& d : geraete)
        labels.push_back(fmt::format("{} {} ({})", d.vendor, d.model, d.name));
    const int k = m_chooseSource ? m_chooseSource(labels) : -1;
    if (k >= 0 && k < static_cast<int>(geraete.size()))
        m_geraet = geraete[std::size_t(k)].name;
    CloseTwain();
    return k >= 0 && k < static_cast<int>(geraete.size());
}
