/*
 * Drives scanners through the SANE C API: finds and opens a device, translates TWAIN-style
 * settings into the device's own options and reads a page into an image of 8-bit samples. A
 * process-wide count lets sessions share one sane_init, and the library must stay initialised
 * while a device is in use. A failed open is kept in the device object and reported by the later
 * scan. Numeric settings are looked up by name, fitted to the option's constraint and then set,
 * with the outcome noted in a report. A scan collects frames until the device marks the last one
 * and merges them into one page.
 */
#include "client/SaneScanner.h"

#include <sane/sane.h>
#include <sane/saneopts.h>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <strings.h>

namespace scanning {

namespace {

// Guards the two variables below and is held during sane_init and sane_exit, so that no session
// can start while another one shuts the library down.
std::mutex g_sessionMutex;
int g_sessionCount = 0;
// The outcome of the one sane_init, kept for sessions that join while others are alive.
bool g_sessionOk = false;

// A page larger than this is a broken device answer, not a receipt.
constexpr std::size_t kMaxImageBytes = std::size_t(512) * 1024 * 1024;

SANE_Handle handle_of(void* h) {
    return static_cast<SANE_Handle>(h);
}

// The sizes are compared first; otherwise strncasecmp could read past the end of a shorter b, as a
// string_view need not end in a zero.
bool equals_ignore_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Index and descriptor of the named option; 0 and null when the device has none.
std::pair<SANE_Int, const SANE_Option_Descriptor*> find_option(SANE_Handle h, std::string_view name) {
    // Starts at 1 because SANE reserves option 0 for the number of options. The null descriptor
    // after the last option ends the loop.
    for (SANE_Int i = 1;; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(h, i);
        if (!d)
            return {0, nullptr};
        if (d->name && name == d->name)
            return {i, d};
    }
}

// A single numeric option that the frontend may set now.
bool usable_number(const SANE_Option_Descriptor* d) {
    // Accepts null, so a failed find_option can be passed straight in. The size check rules out
    // options that hold an array of numbers, for which a single word would be too short a buffer.
    return d && SANE_OPTION_IS_ACTIVE(d->cap) && SANE_OPTION_IS_SETTABLE(d->cap) &&
           (d->type == SANE_TYPE_INT || d->type == SANE_TYPE_FIXED) && d->size == sizeof(SANE_Word);
}

// SANE's fixed-point words carry 16 fractional bits: 1.5 is stored as 98304.
double to_double(const SANE_Option_Descriptor* d, SANE_Word w) {
    return d->type == SANE_TYPE_FIXED ? SANE_UNFIX(w) : double(w);
}

// Integer options round to the nearest number: 299.72 becomes 300.
SANE_Word to_word(const SANE_Option_Descriptor* d, double v) {
    return d->type == SANE_TYPE_FIXED ? SANE_FIX(v) : SANE_Word(std::lround(v));
}

// The option's constraint in plain numbers.
NumberConstraint constraint_of(const SANE_Option_Descriptor* d) {
    NumberConstraint c;
    if (d->constraint_type == SANE_CONSTRAINT_RANGE) {
        c.kind = NumberConstraint::Kind::range;
        c.min = to_double(d, d->constraint.range->min);
        c.max = to_double(d, d->constraint.range->max);
        c.quant = to_double(d, d->constraint.range->quant);
    } else if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST) {
        c.kind = NumberConstraint::Kind::list;
        // The first word of the list is its length, so the values run from 1 up to and including
        // that number.
        for (SANE_Int k = 1; k <= d->constraint.word_list[0]; ++k)
            c.list.push_back(to_double(d, d->constraint.word_list[k]));
    }
    return c;
}

// The word the option's constraint allows that is closest to v.
SANE_Word constrain(const SANE_Option_Descriptor* d, double v) {
    v = constrain_number(v, constraint_of(d));
    // Beyond what the option's word can hold even without a constraint.
    const double limit = d->type == SANE_TYPE_FIXED ? 32767.0 : 2147483647.0;
    // Clamped before the conversion, because a fixed-point word has only 15 bits and a sign before
    // the point: 40000 * 65536 would not fit into 32 bits.
    return to_word(d, std::clamp(v, -limit, limit));
}

// Three decimals hide the error of the fixed-point form: 215.9 comes back from the device as about
// 215.89999 and is shown as 215.9 again.
std::string format_number(double v) {
    return fmt::format("{}", std::round(v * 1000.0) / 1000.0);
}

// Sets a numeric option to the allowed value closest to v; the value set as text, nullopt when not possible.
std::optional<std::string> set_number(SANE_Handle h, std::string_view name, double v) {
    // An option the device lacks ends here as well, since its descriptor is null.
    auto [index, d] = find_option(h, name);
    if (!usable_number(d))
        return std::nullopt;
    SANE_Word w = constrain(d, v);
    SANE_Int info = 0;
    if (sane_control_option(h, index, SANE_ACTION_SET_VALUE, &w, &info) != SANE_STATUS_GOOD)
        return std::nullopt;
    // Formatted from w after the call, because a device may write back the value it really took in
    // place of the one asked for.
    return format_number(to_double(d, w));
}

std::optional<double> parse_double(std::string_view text) {
    double v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The whole text must be a number: "300dpi" and "12,5" are refused rather than read up to the
    // first odd character.
    if (ec != std::errc() || p != text.data() + text.size())
        return std::nullopt;
    return v;
}

// The colour modes that stand for a TWAIN pixel type, best first.
std::vector<std::string_view> modes_for(int pixelType) {
    // Grey comes last, so a device without any black-and-white mode still gets a setting close to
    // the wish.
    if (pixelType == 0)
        return {SANE_VALUE_SCAN_MODE_LINEART, "Binary", "Black & White", SANE_VALUE_SCAN_MODE_GRAY};
    if (pixelType == 1)
        return {SANE_VALUE_SCAN_MODE_GRAY, "Grey"};
    // Reached by every pixel type other than 0 and 1, not just by one colour code.
    return {SANE_VALUE_SCAN_MODE_COLOR, "RGB"};
}

std::optional<std::string> set_mode(SANE_Handle h, int pixelType) {
    auto [index, d] = find_option(h, SANE_NAME_SCAN_MODE);
    if (!d || !SANE_OPTION_IS_ACTIVE(d->cap) || !SANE_OPTION_IS_SETTABLE(d->cap) ||
        d->type != SANE_TYPE_STRING || d->constraint_type != SANE_CONSTRAINT_STRING_LIST)
        return std::nullopt;
    // The wishes form the outer loop so that their order decides, not the device's: a list of
    // "Gray", "Lineart" gives "Lineart" for pixel type 0.
    for (std::string_view want : modes_for(pixelType)) {
        for (const SANE_String_Const* s = d->constraint.string_list; *s; ++s) {
            if (!equals_ignore_case(*s, want))
                continue;
            // Holds the option's full declared size, as a backend may access that much, and at
            // least the name with its final zero. The device's own spelling is sent, not the one
            // from modes_for.
            std::vector<char> buf(std::max<std::size_t>(d->size, std::strlen(*s) + 1), '\0');
            std::memcpy(buf.data(), *s, std::strlen(*s));
            SANE_Int info = 0;
            // A refusal ends the search; the less suitable names are not tried after it.
            if (sane_control_option(h, index, SANE_ACTION_SET_VALUE, buf.data(), &info) != SANE_STATUS_GOOD)
                return std::nullopt;
            return std::string(*s);
        }
    }
    return std::nullopt;
}

// Files one setting in the report: a value gives a line such as "PIXELTYPE -> mode=Gray" under
// applied, no value puts the bare setting name under skipped.
void note(ApplyReport& r, const char* setting, std::string_view option,
          const std::optional<std::string>& value) {
    if (value)
        r.applied.push_back(fmt::format("{} -> {}={}", setting, option, *value));
    else
        r.skipped.emplace_back(setting);
}

// Sets both corners of the scan area for a page of w x h millimetres from the area's origin.
bool set_area(SANE_Handle h, double w, double hgt, ApplyReport& r) {
    const char* names[] = {SANE_NAME_SCAN_TL_X, SANE_NAME_SCAN_TL_Y, SANE_NAME_SCAN_BR_X,
                           SANE_NAME_SCAN_BR_Y};
    // All four options are checked before the first is set, so a device that lacks one, or
    // measures in pixels, keeps its area unchanged.
    for (const char* n : names) {
        auto [index, d] = find_option(h, n);
        if (!usable_number(d) || d->unit != SANE_UNIT_MM)
            return false;
    }
    // The smallest position the device allows, which need not be 0; without a range the area
    // starts at 0.
    auto origin = [&](const char* n) {
        auto [index, d] = find_option(h, n);
        return d->constraint_type == SANE_CONSTRAINT_RANGE ? to_double(d, d->constraint.range->min) : 0.0;
    };
    const double x0 = origin(SANE_NAME_SCAN_TL_X);
    const double y0 = origin(SANE_NAME_SCAN_TL_Y);
    auto tlx = set_number(h, SANE_NAME_SCAN_TL_X, x0);
    auto tly = set_number(h, SANE_NAME_SCAN_TL_Y, y0);
    // Each corner is fitted to its own range, so a page larger than the glass is cut rather than
    // refused: with a maximum of 290, a height of 297 becomes 290, and the report shows 290.
    auto brx = set_number(h, SANE_NAME_SCAN_BR_X, x0 + w);
    auto bry = set_number(h, SANE_NAME_SCAN_BR_Y, y0 + hgt);
    if (!tlx || !tly || !brx || !bry)
        return false;
    r.applied.push_back(fmt::format("SUPPORTEDSIZES -> {}={} {}={} {}={} {}={}", SANE_NAME_SCAN_TL_X, *tlx,
                                    SANE_NAME_SCAN_TL_Y, *tly, SANE_NAME_SCAN_BR_X, *brx, SANE_NAME_SCAN_BR_Y,
                                    *bry));
    return true;
}

// Reduces one sample to 8 bits. lineStart is an offset in bytes, while index counts samples, so an
// RGB pixel takes up three indices.
std::uint8_t sample8(const std::vector<std::uint8_t>& raw, std::size_t lineStart, int depth, int index) {
    if (depth == 1) {
        // The leftmost pixel is the highest bit: index 10 lies in byte 1 under the mask 0x20.
        const std::uint8_t byte = raw[lineStart + std::size_t(index) / 8];
        return (byte & (0x80 >> (index % 8))) ? 0 : 255; // SANE's line art: a set bit is black
    }
    if (depth == 16) {
        std::uint16_t s = 0;
        // Copied rather than read through a cast pointer, which would need an aligned address.
        // Only the high byte survives: 0x1234 becomes 0x12.
        std::memcpy(&s, &raw[lineStart + std::size_t(index) * 2], 2); // host byte order
        return std::uint8_t(s >> 8);
    }
    return raw[lineStart + std::size_t(index)];
}

// Copies one frame's raw lines into the page: all channels of an RGB or grey frame, or the one
// channel of a frame of a three-pass scan.
void put_frame(ScanImage& img, const SANE_Parameters& p, const std::vector<std::uint8_t>& raw) {
    // -1 stands for a frame that carries all its channels at once, that is RGB or grey.
    const int channel = p.format == SANE_FRAME_RED     ? 0
                        : p.format == SANE_FRAME_GREEN ? 1
                        : p.format == SANE_FRAME_BLUE  ? 2
                                                       : -1;
    const int perPixel = p.format == SANE_FRAME_RGB ? 3 : 1;
    for (int y = 0; y < img.height; ++y) {
        // The two strides differ: the device's lines may end in padding bytes, while the page's
        // lines follow each other without a gap.
        const std::size_t line = std::size_t(y) * std::size_t(p.bytes_per_line);
        std::uint8_t* out = &img.pixels[std::size_t(y) * std::size_t(img.width) * std::size_t(img.channels)];
        for (int x = 0; x < img.width; ++x) {
            if (channel >= 0) {
                // A single-colour frame has one sample per pixel but fills every third byte of the
                // page. The fixed 3 holds because scan gives such a page three channels and
                // refuses a later pass for a page with fewer.
                out[std::size_t(x) * 3 + std::size_t(channel)] = sample8(raw, line, p.depth, x);
                continue;
            }
            for (int c = 0; c < perPixel; ++c)
                out[std::size_t(x) * std::size_t(img.channels) + std::size_t(c)] =
                    sample8(raw, line, p.depth, x * perPixel + c);
        }
    }
}

// A cancelled scan is an outcome of its own and carries no code or message; other statuses keep
// SANE's number and text.
ScanResult failure(SANE_Status status) {
    ScanResult r;
    r.status = status == SANE_STATUS_CANCELLED ? ScanStatus::cancelled : ScanStatus::failed;
    if (r.status == ScanStatus::failed) {
        r.code = int(status);
        r.message = sane_strstatus(status);
    }
    return r;
}

ScanResult cancelled() {
    ScanResult r;
    r.status = ScanStatus::cancelled;
    return r;
}

} // namespace

SaneSession::SaneSession() {
    std::lock_guard lock(g_sessionMutex);
    // Counted even when sane_init fails, so that the destructor's decrement matches. A later
    // session does not try again while an earlier one lives; the first one after the count is back
    // at 0 does.
    if (g_sessionCount++ == 0) {
        SANE_Int version = 0;
        g_sessionOk = sane_init(&version, nullptr) == SANE_STATUS_GOOD;
    }
    m_ok = g_sessionOk;
}

SaneSession::~SaneSession() {
    std::lock_guard lock(g_sessionMutex);
    // sane_exit must run only after a successful sane_init and invalidates all open handles, so
    // devices have to be destroyed before the last session.
    if (--g_sessionCount == 0 && g_sessionOk) {
        sane_exit();
        g_sessionOk = false;
    }
}

std::vector<DeviceInfo> list_devices() {
    std::vector<DeviceInfo> out;
    const SANE_Device** list = nullptr;
    // SANE_FALSE also asks for devices that are not attached directly, such as network scanners. A
    // failed query looks the same to the caller as having no scanner.
    if (sane_get_devices(&list, SANE_FALSE) != SANE_STATUS_GOOD || !list)
        return out;
    // The null-terminated array belongs to SANE and is valid only until the next query or
    // sane_exit, hence the copies. Null strings become empty ones.
    for (; *list; ++list) {
        const SANE_Device* d = *list;
        out.push_back({d->name ? d->name : "", d->vendor ? d->vendor : "", d->model ? d->model : "",
                       d->type ? d->type : ""});
    }
    return out;
}

// Opens the named device, or the first one found for an empty name. It does not throw for a SANE
// error: the handle stays null and the code and text are kept.
ScannerDevice::ScannerDevice(std::string_view name, DeviceChoice choice) {
    const std::vector<DeviceInfo> devices = list_devices();
    // Only with or_first is an unlisted name replaced by the first device. Otherwise it goes to
    // sane_open as given, since a device can be reachable without being listed.
    if (choice == DeviceChoice::or_first &&
        std::none_of(devices.begin(), devices.end(), [&](const DeviceInfo& d) { return d.name == name; }))
        name = {};
    if (name.empty()) {
        if (devices.empty()) {
            m_errorCode = int(SANE_STATUS_INVAL);
            m_error = "no scanner found";
            return;
        }
        name = devices.front().name;
    }
    // Set before the search so that an unlisted device has at least its name; a match replaces the
    // whole record, with vendor, model and type.
    m_info.name = std::string(name);
    for (const DeviceInfo& d : devices)
        if (d.name == name)
            m_info = d;
    SANE_Handle h = nullptr;
    const SANE_Status st = sane_open(m_info.name.c_str(), &h);
    if (st != SANE_STATUS_GOOD) {
        m_errorCode = int(st);
        m_error = sane_strstatus(st);
        return;
    }
    m_handle = h;
}

ScannerDevice::~ScannerDevice() {
    if (m_handle)
        sane_close(handle_of(m_handle));
}

// Applies what the device supports and goes on after a setting it refuses; the report tells the
// two apart. Without an open device the report stays empty.
ApplyReport ScannerDevice::apply(const ScanSettings& s) {
    ApplyReport r;
    if (!m_handle)
        return r;
    SANE_Handle h = handle_of(m_handle);
    // The mode first: a device may switch other options on or off with it.
    note(r, "PIXELTYPE", SANE_NAME_SCAN_MODE, set_mode(h, s.pixelType));

    const auto xdpi = dots_per_inch(s.xResolution, s.units);
    const auto ydpi = dots_per_inch(s.yResolution, s.units);
    // Looked up only after the mode has been set, since the mode can change which options are
    // active.
    auto [xi, xd] = find_option(h, SANE_NAME_SCAN_X_RESOLUTION);
    auto [yi, yd] = find_option(h, SANE_NAME_SCAN_Y_RESOLUTION);
    // The separate options are used only as a pair. A device that offers just one of them for
    // setting is treated as having a single resolution.
    if (usable_number(xd) && usable_number(yd)) {
        note(r, "XRESOLUTION", SANE_NAME_SCAN_X_RESOLUTION,
             xdpi ? set_number(h, SANE_NAME_SCAN_X_RESOLUTION, *xdpi) : std::nullopt);
        note(r, "YRESOLUTION", SANE_NAME_SCAN_Y_RESOLUTION,
             ydpi ? set_number(h, SANE_NAME_SCAN_Y_RESOLUTION, *ydpi) : std::nullopt);
    } else {
        // One resolution for both directions: the x value decides.
        note(r, "XRESOLUTION", SANE_NAME_SCAN_RESOLUTION,
             xdpi ? set_number(h, SANE_NAME_SCAN_RESOLUTION, *xdpi) : std::nullopt);
        r.skipped.emplace_back("YRESOLUTION");
    }
    // Both values are missing together, because whether there is one depends on the unit alone.
    if (!xdpi && !ydpi)
        r.skipped.emplace_back("UNITS");

    const auto size = page_size_mm(s.supportedSizes);
    // An unknown size code skips set_area altogether, so the device keeps the area it had.
    if (!size || !set_area(h, size->first, size->second, r))
        r.skipped.emplace_back("SUPPORTEDSIZES");

    // Numbers beyond the device's range end at its edge: 500 becomes 100 where the range is -100
    // to 100.
    note(r, "BRIGHTNESS", SANE_NAME_BRIGHTNESS, set_number(h, SANE_NAME_BRIGHTNESS, s.brightness));
    note(r, "CONTRAST", SANE_NAME_CONTRAST, set_number(h, SANE_NAME_CONTRAST, s.contrast));
    return r;
}

// Sets one option from text, read according to the type the device declares. False covers an
// unknown, inactive or read-only option, unreadable text and a refusal by the device.
bool ScannerDevice::set_option(std::string_view name, std::string_view value) {
    if (!m_handle)
        return false;
    SANE_Handle h = handle_of(m_handle);
    auto [index, d] = find_option(h, name);
    if (!d || !SANE_OPTION_IS_ACTIVE(d->cap) || !SANE_OPTION_IS_SETTABLE(d->cap))
        return false;
    SANE_Int info = 0;
    switch (d->type) {
    case SANE_TYPE_BOOL: {
        SANE_Bool b;
        if (value == "yes" || value == "1")
            b = SANE_TRUE;
        else if (value == "no" || value == "0")
            b = SANE_FALSE;
        else
            return false;
        return sane_control_option(h, index, SANE_ACTION_SET_VALUE, &b, &info) == SANE_STATUS_GOOD;
    }
    case SANE_TYPE_INT:
    case SANE_TYPE_FIXED: {
        const auto v = parse_double(value);
        // Goes through set_number, so true means that the closest allowed value was set, not
        // necessarily the given one.
        return v && set_number(h, name, *v).has_value();
    }
    case SANE_TYPE_STRING: {
        // The final zero counts towards the option's size: a size of 8 takes up to seven
        // characters.
        if (value.size() + 1 > std::size_t(d->size))
            return false;
        std::vector<char> buf(std::size_t(d->size), '\0');
        std::memcpy(buf.data(), value.data(), value.size());
        return sane_control_option(h, index, SANE_ACTION_SET_VALUE, buf.data(), &info) == SANE_STATUS_GOOD;
    }
    // Buttons and group headings hold no value to set.
    default:
        return false;
    }
}

std::optional<std::string> ScannerDevice::option_value(std::string_view name) const {
    if (!m_handle)
        return std::nullopt;
    SANE_Handle h = handle_of(m_handle);
    auto [index, d] = find_option(h, name);
    // A size of 0 belongs to options without a value, such as buttons.
    if (!d || !SANE_OPTION_IS_ACTIVE(d->cap) || d->size <= 0)
        return std::nullopt;
    // The extra zero byte ends a string even if the device fills the option's whole size.
    std::vector<char> buf(std::size_t(d->size) + 1, '\0');
    if (sane_control_option(h, index, SANE_ACTION_GET_VALUE, buf.data(), nullptr) != SANE_STATUS_GOOD)
        return std::nullopt;
    SANE_Word w = 0;
    // Takes the first word only, so of an option with several numbers just the first is returned.
    // The minimum keeps the copy within what the option holds.
    std::memcpy(&w, buf.data(), std::min<std::size_t>(sizeof w, std::size_t(d->size)));
    switch (d->type) {
    case SANE_TYPE_BOOL:
        return std::string(w ? "yes" : "no");
    case SANE_TYPE_INT:
    case SANE_TYPE_FIXED:
        return format_number(to_double(d, w));
    case SANE_TYPE_STRING:
        return std::string(buf.data());
    default:
        return std::nullopt;
    }
}

// Reads one page and blocks until it is complete, fails or is cancelled. The flag is tested before
// each frame and each read, so a cancel takes effect only after the SANE call in progress returns.
ScanResult ScannerDevice::scan(const std::atomic<bool>& cancel, const std::function<void()>& progress) {
    if (!m_handle) {
        // The open failed in the constructor; its code and text are passed on here.
        ScanResult r;
        r.code = m_errorCode;
        r.message = m_error;
        r.device = m_info;
        return r;
    }
    SANE_Handle h = handle_of(m_handle);
    ScanImage img;
    // Asks the device for the value in force, which can differ from the one requested through
    // apply. Separate resolutions are represented by the x value.
    if (auto dpi = option_value(SANE_NAME_SCAN_X_RESOLUTION); dpi)
        img.dpi = int(std::lround(parse_double(*dpi).value_or(0)));
    else if (auto res = option_value(SANE_NAME_SCAN_RESOLUTION); res)
        img.dpi = int(std::lround(parse_double(*res).value_or(0)));

    // SANE wants sane_cancel after a completed scan too, not just an aborted one, before the
    // device is idle again. The returns below therefore all go through here.
    auto finish = [&](ScanResult r) {
        sane_cancel(h);
        r.device = m_info;
        return r;
    };
    // One round per frame: a grey or RGB page takes one, a three-pass page one for each colour.
    for (bool first = true;; first = false) {
        if (cancel)
            return finish(cancelled());
        if (progress)
            progress();
        SANE_Status st = sane_start(h);
        if (st != SANE_STATUS_GOOD)
            return finish(failure(st));
        SANE_Parameters p{};
        // Asked only after sane_start, since SANE's answer before that is an estimate.
        st = sane_get_parameters(h, &p);
        if (st != SANE_STATUS_GOOD)
            return finish(failure(st));
        // These values size the buffers and serve as divisor below, so zero or negative ones must
        // not get past here.
        if ((p.depth != 1 && p.depth != 8 && p.depth != 16) || p.bytes_per_line <= 0 ||
            p.pixels_per_line <= 0 || p.format > SANE_FRAME_BLUE)
            return finish(failure(SANE_STATUS_UNSUPPORTED));

        std::vector<std::uint8_t> raw;
        std::vector<std::uint8_t> chunk(std::size_t(std::max(p.bytes_per_line, 32 * 1024)));
        for (;;) {
            if (cancel)
                return finish(cancelled());
            SANE_Int got = 0;
            st = sane_read(h, chunk.data(), SANE_Int(chunk.size()), &got);
            if (st == SANE_STATUS_EOF)
                break;
            if (st != SANE_STATUS_GOOD)
                return finish(failure(st));
            // A read may deliver fewer bytes than asked for, so only the first got bytes of the
            // chunk count.
            raw.insert(raw.end(), chunk.begin(), chunk.begin() + got);
            if (progress)
                progress();
            if (raw.size() > kMaxImageBytes)
                return finish(failure(SANE_STATUS_NO_MEM));
        }
        // Counted from the data, because a device may not know the height in advance. An
        // incomplete last line is dropped: 2500 bytes at 1000 per line give 2 lines.
        const int lines = int(raw.size() / std::size_t(p.bytes_per_line));
        if (first) {
            img.width = p.pixels_per_line;
            img.height = lines;
            // A first frame in a single colour already gets room for three channels; the following
            // passes fill in the others.
            img.channels = p.format == SANE_FRAME_GRAY ? 1 : 3;
            img.pixels.assign(std::size_t(img.width) * std::size_t(img.height) * std::size_t(img.channels),
                              0);
        } else if (p.pixels_per_line != img.width || lines != img.height || img.channels != 3) {
            return finish(failure(SANE_STATUS_IO_ERROR)); // the passes of one page must agree
        }
        put_frame(img, p, raw);
        if (p.last_frame)
            break;
    }
    if (img.empty())
        return finish(failure(SANE_STATUS_IO_ERROR));
    ScanResult r;
    r.status = ScanStatus::ok;
    r.image = std::move(img);
    return finish(std::move(r));
}

// Fits v to a range or to the nearest entry of a list; other constraints and an empty list leave
// it as it is.
double constrain_number(double v, const NumberConstraint& c) {
    if (c.kind == NumberConstraint::Kind::range) {
        // std::clamp needs an upper bound no smaller than the lower one, so a range given the
        // wrong way round yields its min.
        v = std::clamp(v, c.min, std::max(c.min, c.max));
        if (c.quant > 0) {
            // Steps count from min, not from 0. With 75 to 600 in steps of 50, 610 is first
            // clamped to 600, then rounds to 625, and the correction below makes it 575.
            v = c.min + std::round((v - c.min) / c.quant) * c.quant;
            if (v > c.max) // a maximum off the step: the last step below it
                v = std::max(c.min, v - c.quant);
        }
    } else if (c.kind == NumberConstraint::Kind::list && !c.list.empty()) {
        // On a tie the earlier entry stays: 150 in the list 100, 200 gives 100.
        double best = c.list.front();
        for (double x : c.list)
            if (std::fabs(x - v) < std::fabs(best - v))
                best = x;
        v = best;
    }
    return v;
}

// Width and height in millimetres, the shorter side first. Codes without an entry, 0 and 8 among
// them, give nothing, and apply then reports the size as skipped.
std::optional<std::pair<double, double>> page_size_mm(int code) {
    switch (code) {
    case 1:
        return std::pair{210.0, 297.0}; // A4 (TWAIN 1.x: A4/Letter)
    case 2:
        return std::pair{182.0, 257.0}; // B5 (JIS)
    case 3:
        return std::pair{215.9, 279.4}; // US Letter
    case 4:
        return std::pair{215.9, 355.6}; // US Legal
    case 5:
        return std::pair{148.0, 210.0}; // A5
    case 6:
        return std::pair{250.0, 353.0}; // B4 (ISO)
    case 7:
        return std::pair{125.0, 176.0}; // B6 (ISO)
    case 9:
        return std::pair{279.4, 431.8}; // US Ledger
    case 10:
        return std::pair{184.15, 266.7}; // US Executive
    case 11:
        return std::pair{297.0, 420.0}; // A3
    case 12:
        return std::pair{353.0, 500.0}; // B3 (ISO)
    case 13:
        return std::pair{105.0, 148.0}; // A6
    default:
        return std::nullopt;
    }
}

// Converts by the number of units in an inch: 118 dots per centimetre are 299.72 per inch, which
// an integer option then rounds to 300.
std::optional<double> dots_per_inch(int resolution, int units) {
    switch (units) {
    case 0:
        return double(resolution); // inches
    case 1:
        return resolution * 2.54; // centimetres
    case 2:
        return resolution * 6.0; // picas
    case 3:
        return resolution * 72.0; // points
    case 4:
        return resolution * 1440.0; // twips
    default:
        return std::nullopt; // pixels and unknown codes carry no length
    }
}

} // namespace scanning
