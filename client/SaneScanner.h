#pragma once
// Scanning through SANE: the scanner side of the scan window, free of Qt. It maps the seven
// scanner settings of the profile to a device's own options and acquires one page into an
// 8-bit grey or RGB pixel buffer. Only the scan program links it (see ScanProcess.h).
// Which SANE configuration is used follows SANE's own rules (SANE_CONFIG_DIR, else /etc/sane.d).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scanning {

// The seven scanner settings of the profile, numbered as the TWAIN capabilities they stand for.
struct ScanSettings {
    int xResolution = 120;  // dots per unit
    int yResolution = 120;  // dots per unit
    int pixelType = 4;      // 0 black and white, 1 grey, 2 and above colour
    int units = 0;          // 0 inches, 1 centimetres, 2 picas, 3 points, 4 twips, 5 pixels
    int supportedSizes = 1; // TWAIN 1.x page-size code; 0 leaves the device's area as it is
    int brightness = 225;   // handed to a "brightness" option as it stands, clamped
    int contrast = 200;     // handed to a "contrast" option as it stands, clamped
};

// A scanner as SANE reports it.
struct DeviceInfo {
    std::string name;   // SANE device name, e.g. "test:0"
    std::string vendor; // manufacturer
    std::string model;  // product
    std::string type;   // kind of device
};

// One acquired page: 8 bits per sample, 1 (grey) or 3 (RGB) samples per pixel, rows packed.
struct ScanImage {
    int width = 0;
    int height = 0;
    int channels = 0;
    int dpi = 0; // resolution the device scanned at, 0 when it did not say
    std::vector<std::uint8_t> pixels;

    bool empty() const { return width <= 0 || height <= 0 || pixels.empty(); }
};

enum class ScanStatus { ok, cancelled, failed };

// Why a scan failed without an answer of the scan program (ScanProcess): each asks the user or
// the support for something else, so each is told apart.
enum class ProgramFailure {
    none,        // the answer is the program's (SANE's) own
    not_started, // the program is missing or cannot be run
    killed,      // it was ended by a signal
    exited,      // it ended by itself without an answer
    garbage,     // it answered with bytes of another form
    silent,      // it gave no sign of progress for too long
};

struct ScanResult {
    ScanStatus status = ScanStatus::failed;
    int code = 0;        // SANE status number of a failure, 0 otherwise
    std::string message; // SANE's text for a failure, empty otherwise
    ScanImage image;     // the page when status is ok
    DeviceInfo device;   // the device that was opened (empty when none could be)
    ProgramFailure program = ProgramFailure::none;
    int programDetail = 0; // the signal (killed), the exit status (exited), the seconds (silent)
};

// What applying the settings did: "SETTING -> option=value" for each option set,
// "SETTING" for each setting the device has no usable option for.
struct ApplyReport {
    std::vector<std::string> applied;
    std::vector<std::string> skipped;
};

// Holds SANE initialised while any instance lives (SANE allows one initialisation per process).
class SaneSession {
public:
    SaneSession();
    ~SaneSession();
    SaneSession(const SaneSession&) = delete;
    SaneSession& operator=(const SaneSession&) = delete;
    // False when SANE could not be initialised; every operation then fails.
    bool ok() const { return m_ok; }

private:
    bool m_ok = false;
};

// The devices SANE knows now (local and network ones). Empty when there are none.
std::vector<DeviceInfo> list_devices();

// Which device a scan opens: the named one, or the named one while SANE offers it and else the
// first (the device of the last scan, looked for by the scan itself so that no window waits for a
// device list).
enum class DeviceChoice { exact, or_first };

// One opened device. Not thread-safe: one thread uses it at a time.
class ScannerDevice {
public:
    // Opens the named device; an empty name opens the first device SANE reports, and so does a name
    // SANE does not offer when the choice is or_first. Check is_open() and error() afterwards.
    explicit ScannerDevice(std::string_view name, DeviceChoice choice = DeviceChoice::exact);
    ~ScannerDevice();
    ScannerDevice(const ScannerDevice&) = delete;
    ScannerDevice& operator=(const ScannerDevice&) = delete;

    bool is_open() const { return m_handle != nullptr; }
    const DeviceInfo& info() const { return m_info; }
    // SANE's text and status number for the failed open.
    const std::string& error() const { return m_error; }
    int error_code() const { return m_errorCode; }

    // Sets the options the settings map to: the colour mode first (it may change which other
    // options are active), then the resolutions, the scan area of the page size, brightness and
    // contrast. Values are clamped to an option's range or list; a setting whose option is
    // missing, inactive or read-only is skipped.
    ApplyReport apply(const ScanSettings& settings);

    // Sets an option by name from text (numbers in C notation, "yes"/"no" for flags); false when
    // the option is missing, inactive, read-only, or the value does not fit it.
    bool set_option(std::string_view name, std::string_view value);
    // The option's current value as text (numbers without trailing zeros); nullopt when missing.
    std::optional<std::string> option_value(std::string_view name) const;

    // Acquires one page; cancel is polled between reads and ends the scan as cancelled. progress
    // (when given) is called before the device starts and after every read.
    ScanResult scan(const std::atomic<bool>& cancel, const std::function<void()>& progress = {});

private:
    void* m_handle = nullptr;
    DeviceInfo m_info;
    std::string m_error;
    int m_errorCode = 0;
};

// What a numeric option allows: any value, a range with an optional step, or a list of values.
struct NumberConstraint {
    enum class Kind { none, range, list };
    Kind kind = Kind::none;
    double min = 0;
    double max = 0;
    double quant = 0; // step from min; 0 = any value in the range
    std::vector<double> list;
};

// The allowed value closest to v: clamped into a range and put on its step, or the nearest
// list value (the first of two equally near ones).
double constrain_number(double v, const NumberConstraint& c);

// TWAIN page-size code to the page's width and height in millimetres; nullopt when unknown or 0.
std::optional<std::pair<double, double>> page_size_mm(int supportedSizes);

// Dots per inch of a resolution given in the TWAIN unit; nullopt for units without a length (pixels)
// or unknown codes.
std::optional<double> dots_per_inch(int resolution, int units);

} // namespace scanning
