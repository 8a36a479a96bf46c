/*
 * Handles the receipts a practice scans itself: it picks the lab kind and columns, assigns image
 * paths and runs the edit of one item. Records are built from the invoice, changed in place by
 * edits and later written out and registered by path. Matching and writing are left to the
 * abrinhalt functions.
 */
#include "client/CAbrInhaltScanDlg.h"

#include "dds/DDSrz2Datei.h"

#include <fmt/printf.h>

CAbrInhaltScanDlg::CAbrInhaltScanDlg(CAbrechnungsDatei* datei, const PartnerLabore* partnerLabore,
                                     bool pruefModus, QWidget* parent)
    : CAbrInhaltLaborDlg(datei, partnerLabore, pruefModus, parent) {
    m_listenArt = 2;
    // The setting counts only for a DDSrz2Datei without marked header records; otherwise the list
    // stays at 'F'. The kind must be settled before the columns are built from it.
    const auto* rz2 = dynamic_cast<DDSrz2Datei*>(datei);
    if (rz2 && rz2->m_markierteKopfsaetze < 1) {
        const std::string typ = Profil("RZAnlagen", "LaborLeistungenTyp", "F");
        m_laborArt = typ.empty() ? '\0' : typ[0];
    } else {
        m_laborArt = 'F';
    }
    UebernehmeSpalten(abrinhalt::ScanSpalten(m_hatPartnerLabore, m_laborArt,
                                             Profil("Abrechnungsversand", "BetragErgText", "")));
}

bool CAbrInhaltScanDlg::ReadAttachmentIni(AnlageRecord& record, const std::string& path) {
    return ReadAttachmentIniEigen(record, path);
}

void CAbrInhaltScanDlg::BuildAttachmentRecords(DDSrzRechnung& rechnung, abrinhalt::RechnungRow& row,
                                               const std::vector<LabItem>& items) {
    row.m_anlagen = abrinhalt::BuildScanRecords(rechnung, row, items, m_anlagenDir);
}

void CAbrInhaltScanDlg::EditAttachment(abrinhalt::RechnungRow& row, int index) {
    AnlageRecord& rec = row.m_anlagen[static_cast<std::size_t>(index)];
    // The path is assigned before the dialog opens, so cancelling must restore the whole record.
    // Invoice 3, item 12 gives 00030012.tif.
    const AnlageRecord kopie = rec;
    int mode = 1;
    if (!rec.m_beleg || rec.m_bildPfad.empty()) {
        rec.m_bildPfad = fmt::sprintf("%s%04d%04d.tif", m_anlagenDir, row.m_index, index);
        mode = 2;
    }
    const PartnerLabore keine;
    // An own-lab item gets an empty list, not null.
    const PartnerLabore* labore = rec.m_laborArt == "E" ? &keine : m_pPartnerLabore;
    if (RunBelegDialog(rec, mode, labore) != QDialog::Accepted)
        rec = kopie;
}

bool CAbrInhaltScanDlg::RegisterAttachment(abrinhalt::RechnungRow&, const AnlageRecord& record,
                                           const std::string&) {
    return m_pDDS && m_pDDS->AddAnlageDatei(record.m_bildPfad) != nullptr;
}

void CAbrInhaltScanDlg::WriteAttachments() {
    if (m_pDDS)
        abrinhalt::WriteScanAttachments(*m_pDDS, m_rows, m_anlagenDir);
}
