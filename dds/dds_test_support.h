#pragma once
// Test aids of the DDS-RZ send tests: interface-"03" batches with attachment references, their
// INI control files, and VDDS deliveries enciphered from a plain file.

#include "model/CQuzException.h"
#include "model/CVDDSCrypt.h"
#include "tests/fixtures/dds_file.h"
#include "tests/fixtures/vdds_delivery.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ddstest {

// One 0850 record body (layout of version 2.3 and later): index, file name, description.
inline std::string satz0850(int index, const std::string& name, const std::string& text = "Beleg") {
    return fixtures::dds_num(index, 5) + fixtures::dds_pad(name, 12) + fixtures::dds_pad(text, 22);
}

// A batch of interface "03": invoice R000000001 references a.tif and b.tif, R000000002 c.pdf.
inline fixtures::DdsDatei batch03() {
    fixtures::DdsDatei f;
    f.rechnungen = {fixtures::DdsRechnung{"R000000001", 1000}, fixtures::DdsRechnung{"R000000002", 2000}};
    f.rechnungen[0].saetze = {{"0850", satz0850(1, "a.tif", "Roentgen")}, {"0850", satz0850(2, "b.tif")}};
    f.rechnungen[1].saetze = {{"0850", satz0850(3, "C.PDF", "Brief")}};
    return f;
}

// The control file of batch03 with the given attachment lines (keys "ANLAGE%05d").
inline std::string kontrolldatei(const std::vector<std::string>& zeilen, const std::string& extra = "") {
    std::string s = "[Einstellungen]\r\nKundennummer=123456\r\nStapelnummer=1234\r\n"
                    "Datum=20240115\r\nRechnungen=2\r\nAnlagen=" +
                    std::to_string(zeilen.size()) + "\r\n" + extra + "[Anlagen]\r\n";
    for (std::size_t i = 0; i < zeilen.size(); ++i)
        s += "ANLAGE" + fixtures::dds_num(static_cast<long long>(i + 1), 5) + "=" + zeilen[i] + "\r\n";
    return s;
}

// A VDDS delivery of plain: header area, key, then the plain bytes enciphered per 2048-byte block.
inline std::string vdds(const std::string& plain) {
    return fixtures::vdds_lieferung(plain);
}

// The CQuzException that f raises; a test failure when it raises none.
inline CQuzException fange(const std::function<void()>& f) {
    try {
        f();
    } catch (const CQuzException& e) {
        return e;
    }
    ADD_FAILURE() << "no CQuzException";
    return CQuzException("", 0, "", 0, "");
}

} // namespace ddstest
