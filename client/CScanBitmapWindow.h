#pragma once
// The image area of the attachment dialog: shows one page of the working copy (a multipage TIFF
// in the temporary directory) with zoom, acquires pages from a scanner with the profile's scanner
// settings, and saves, appends, inserts, replaces and deletes pages of the working copy.
// Scanning runs on a worker thread through SANE; the window waits for it in a local event loop,
// so the dialog stays painted and the scan can be cancelled. Pages are numbered from 1 here,
// 0 meaning no image. Every failure is told in a message box; the window then keeps its image.

#include "client/SaneScanner.h"
#include "client/ScanProcess.h"
#include "platform/tiff_pages.h"

#include <QGraphicsView>
#include <QImage>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QGraphicsPixmapItem;

class CScanBitmapWindow : public QGraphicsView {
    Q_OBJECT
public:
    explicit CScanBitmapWindow(QWidget* parent = nullptr);
    // Ends a scanner session still open and waits for a scan still running.
    ~CScanBitmapWindow() override;

    // A scanner session lasts from OpenTwain to CloseTwain (one scan, insertion or source choice).
    void OpenTwain();
    void CloseTwain();
    [[nodiscard]] bool IsTwainOpen() const { return m_twainOffen; }

    // Sets the device to the settings and acquires one page into the window's image. On success
    // writes the device used to the profile (Scanner/TwnSourceName, TwnProductFamily,
    // TwnManufacturer). A cancelled scan is silent; a failure is told when showErrors is set.
    scanning::ScanStatus AcquirePage(bool showErrors);
    // Colour reduction to the colour resolution (1 to 24 bits per pixel) and the median filter.
    void PostProcessPage();
    // Acquires, post-processes and saves the page as a new working copy, then shows page 1.
    void ScanFirstPage(bool showErrors);
    // Acquires, post-processes and appends the page; the new page becomes the current one.
    void AppendPage(bool showErrors);
    // Acquires a page and inserts it (8 bits per pixel, no post-processing) before the current page.
    void InsertPage();
    // Removes the current page from the working copy (not the only one: that is DeleteTempFile's).
    bool DeleteCurrentPage();
    // Drops the image and deletes the working copy; current page 0. Nothing without an image.
    void DeleteTempFile();
    // Loads the current page of the working copy and its page count; false after telling why.
    bool LoadCurrentPage();
    // Turns the current page by a multiple of 90 degrees (hundredths of a degree, clockwise; 45000
    // and -45000 are a quarter turn right and left) and writes it over its page of the working copy.
    bool RotatePage(int hundredthsOfDegree);

    // Zoom to the whole page or to its width, then keep that factor.
    void FitPage();
    void FitWidth();
    // One step, within 1 % to 1600 %.
    void ZoomIn();
    void ZoomOut();
    [[nodiscard]] int GetZoomPercent() const;

    [[nodiscard]] bool IsLoaded() const { return !m_bild.isNull(); }
    [[nodiscard]] const QImage& GetImage() const { return m_bild; }
    [[nodiscard]] int GetCurrentPage() const { return m_aktuelleSeite; }
    void SetCurrentPage(int page) { m_aktuelleSeite = page; }
    [[nodiscard]] int GetPageCount() const { return m_seitenAnzahl; }
    void SetTmpDir(std::string dir) { m_tmpDir = std::move(dir); }
    [[nodiscard]] const std::string& GetTmpDir() const { return m_tmpDir; }
    void SetTempFile(std::string path) { m_tempDatei = std::move(path); }
    [[nodiscard]] const std::string& GetTempFile() const { return m_tempDatei; }

    // The scanner settings (defaults as the profile's).
    void SetShowUserInterface(bool on) { m_zeigeOberflaeche = on; }
    void SetMedianFilter(bool on) { m_medianFilter = on; }
    void SetColorResolution(int bits) { m_farbAufloesung = bits; }
    void SetBrightness(int v) { m_einstellungen.brightness = v; }
    void SetContrast(int v) { m_einstellungen.contrast = v; }
    void SetXResolution(int v) { m_einstellungen.xResolution = v; }
    void SetYResolution(int v) { m_einstellungen.yResolution = v; }
    void SetPixelType(int v) { m_einstellungen.pixelType = v; }
    void SetUnits(int v) { m_einstellungen.units = v; }
    void SetSupportedSizes(int v) { m_einstellungen.supportedSizes = v; }
    [[nodiscard]] bool GetShowUserInterface() const { return m_zeigeOberflaeche; }
    [[nodiscard]] bool GetMedianFilter() const { return m_medianFilter; }
    [[nodiscard]] int GetColorResolution() const { return m_farbAufloesung; }
    [[nodiscard]] const scanning::ScanSettings& GetScanSettings() const { return m_einstellungen; }

    // The device to scan from; empty: the profile's last device when SANE still lists it, else the first.
    void SetDevice(std::string name) { m_geraet = std::move(name); }
    [[nodiscard]] const std::string& GetDevice() const { return m_geraet; }
    // Further device options set after the settings (name, value as text).
    void SetDeviceOptions(std::vector<std::pair<std::string, std::string>> options) {
        m_geraeteOptionen = std::move(options);
    }
    // The device of the last successful scan.
    [[nodiscard]] const scanning::DeviceInfo& GetLastSource() const { return m_letzteQuelle; }

    // Offers the devices SANE lists; the chosen one is scanned from. Returns true when one was
    // chosen; false after the cancel (silent) or with the message when there is none.
    bool SelectSource();
    // Choice among device names (title and labels shown); -1 cancels. Replaceable for tests.
    std::function<int(const std::vector<std::string>& labels)> m_chooseSource;

    // Asks a running scan to stop.
    void CancelScan();
    // Called once a scan runs on its worker; tests use it to act during a scan.
    std::function<void()> m_onScanRunning;

private:
    void ShowImage(const QImage& image);
    void ApplyZoom(double factor);
    [[nodiscard]] std::filesystem::path TempPath() const;

    bool m_twainOffen = false;
    bool m_zeigeOberflaeche = false;
    bool m_medianFilter = false;
    int m_farbAufloesung = 4;
    scanning::ScanSettings m_einstellungen;
    int m_aktuelleSeite = 0;
    int m_seitenAnzahl = 0;
    std::string m_tempDatei;
    std::string m_tmpDir;

    std::string m_geraet;
    std::vector<std::pair<std::string, std::string>> m_geraeteOptionen;
    scanning::DeviceInfo m_letzteQuelle;
    scanning::ScanProcess* m_laufenderScan = nullptr; // the scan program while it runs

    platform::PageImage m_scan;  // the page last acquired
    platform::PageImage m_seite; // the page shown, as the file holds it
    QImage m_bild;
    QGraphicsPixmapItem* m_item = nullptr;
    double m_zoom = 1.0;
};

namespace scanbild {

// Pixels of a page for display (bilevel and grey as grey, palette, RGB, RGBA).
[[nodiscard]] QImage ToQImage(const platform::PageImage& page);
// A scanned page as a page of the working copy (grey or RGB, with its resolution).
[[nodiscard]] platform::PageImage FromScan(const scanning::ScanImage& scan);
// Colour reduction to bits per pixel: 1 black and white, 2 to 8 a palette of at most 2^bits
// colours (grey levels for a grey page), 9 to 23 fewer levels per colour; 24 and anything outside
// 1 to 24 change nothing.
void ReduceColours(platform::PageImage& page, int bits);
// 3 x 3 median of every channel (bilevel, grey, RGB; other formats unchanged); edges repeat.
void MedianFilter(platform::PageImage& page);
// A colour page with at most 256 colours as a palette page; others unchanged.
void PackPalette(platform::PageImage& page);
// The page with 8 bits per pixel: grey stays grey, colour becomes a palette page of at most 256 colours.
[[nodiscard]] platform::PageImage EightBit(const platform::PageImage& page);
// The page turned clockwise by quarter turns (negative: counter-clockwise).
[[nodiscard]] platform::PageImage Rotate(const platform::PageImage& page, int quarterTurns);

} // namespace scanbild
