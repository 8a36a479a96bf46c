/*
 * Lists and edits the attachments that came with a delivery, building on the lab dialog it derives
 * from. The constructor determines once whether the delivery has foreign side files; with that
 * flag set, building, registering and writing attachments do nothing. Otherwise records are built
 * for a row, changed in EditAttachment on a temporary copy of the image, and their INI is
 * registered under the path of the delivered image. That path therefore has to survive each edit
 * unchanged.
 */
#include "client/CAbrInhaltAnlageDlg.h"

#include "app/CClientApp.h"
#include "app/Edition.h"
#include "dds/DDSrzDatei.h"
#include "model/CQuzException.h"
#include "platform/catalogue.h"
#include "platform/dir.h"
#include "platform/prompt.h"

#include <fmt/printf.h>

#include <filesystem>

namespace fs = std::filesystem;

CAbrInhaltAnlageDlg::CAbrInhaltAnlageDlg(CAbrechnungsDatei* datei, const PartnerLabore* partnerLabore,
                                         bool pruefModus, QWidget* parent)
    : CAbrInhaltLaborDlg(datei, partnerLabore, pruefModus, parent) {
    m_listenArt = 3;
    m_laborArt = 'F';
    // Must be set before the columns are chosen, which depend on it. The qualified name shows that
    // no override of a further derived class is called while constructing.
    m_fremdeSeitendateien = CAbrInhaltAnlageDlg::HasForeignSideFiles();
    UebernehmeSpalten(abrinhalt::AnlageSpalten(m_hatPartnerLabore, m_fremdeSeitendateien,
                                               Profil("Abrechnungsversand", "BetragErgText", "")));
}

bool CAbrInhaltAnlageDlg::HasForeignSideFiles() {
    return m_pDDS && abrinhalt::HasForeignSideFiles(*m_pDDS);
}

// Takes over data only from an INI this program created; others leave the record unchanged.
bool CAbrInhaltAnlageDlg::ReadAttachmentIni(AnlageRecord& record, const std::string& path) {
    return ReadAttachmentIniGeliefert(record, path);
}

void CAbrInhaltAnlageDlg::BuildAttachmentRecords(DDSrzRechnung& rechnung, abrinhalt::RechnungRow& row,
                                                 const std::vector<LabItem>& items) {
    // The row's attachments stay as they are.
    if (m_fremdeSeitendateien)
        return;
    row.m_anlagen = abrinhalt::BuildAnlageRecords(rechnung, row, items);
}

// The index is used unchecked, so the caller must pass one that exists in m_anlagen.
void CAbrInhaltAnlageDlg::EditAttachment(abrinhalt::RechnungRow& row, int index) {
    AnlageRecord& rec = row.m_anlagen[static_cast<std::size_t>(index)];
    // The record gets its image path before the user has confirmed anything. This copy undoes that
    // when the edit is cancelled or the image cannot be copied.
    const AnlageRecord kopie = rec;
    auto* rechnung = dynamic_cast<DDSrzRechnung*>(row.m_pRechnung);
    if (rec.m_bildPfad.empty()) {
        // An invoice of another type gives a null pointer here and ends in the same message as one
        // without attachments.
        const int n = rechnung ? rechnung->m_anzahlAnlagen : 0;
        if (n == 0) {
            CClientApp* app = GetClientApp();
            platform::prompt(
                fmt::sprintf("Die Rechnung kann nicht bearbeitet und versendet werden,\nweil keine "
                             "Anlage vorhanden ist!\n\nBitte wenden Sie sich an die "
                             "tarnovel-Serviceline\nunter der Telefonnummer %s.",
                             app ? app->GetServicelineTel() : std::string()),
                app ? app->GetProductName() : edition::kProduct, platform::PromptIcon::error);
            return;
        }
        // A single attachment is taken without asking. With several, the dialog's answer is also
        // checked against the range because it indexes the array below.
        int gewaehlt = 0;
        if (n > 1 && (RunAuswahlDialog(rechnung->m_pAnlagen.data(), n, gewaehlt) != QDialog::Accepted ||
                      gewaehlt < 0 || gewaehlt >= n))
            return;
        const CAnlage* e = rechnung->m_pAnlagen[static_cast<std::size_t>(gewaehlt)];
        if (!e)
            return;
        rec.m_bildPfad = m_pDDS ? m_pDDS->GetAnlageDatei(*e) : e->m_pfad;
    }
    // The dialog works on a copy in the attachment work directory, never on a file the delivery
    // names: the record keeps naming the delivered image, by which it is registered.
    AnlageRecord arbeit = rec;
    const fs::path bild(rec.m_bildPfad);
    // Row 3 and attachment 1 of a .tif image give 00030001_Lieferung.tif, so two records of the
    // list do not share a working copy.
    const fs::path arbeitsBild = fs::path(m_anlagenDir) / fmt::sprintf("%04d%04d_Lieferung%s", row.m_index,
                                                                       index, bild.extension().string());
    // Keeps the reason of the failed copy for the message; the check for existence has its own
    // error code so as not to overwrite it.
    std::error_code ec;
    // A missing image is reported by the attachment dialog when it opens the copy; an image that
    // is there but cannot be copied is reported here, and nothing changes.
    if (std::error_code da; !platform::copy_file(bild, arbeitsBild, false, ec) && fs::exists(bild, da)) {
        CClientApp* app = GetClientApp();
        platform::prompt(
            fmt::sprintf(platform::translate("CAbrInhaltAnlageDlg",
                                             "Die Anlage %s konnte nicht nach %s kopiert werden:\n%s"),
                         bild.string(), arbeitsBild.string(), SystemErrorText(ec.value())),
            app ? app->GetProductName() : edition::kProduct, platform::PromptIcon::error);
        // Also drops an image path chosen just now, so the next edit offers the choice again.
        rec = kopie;
        return;
    }
    arbeit.m_bildPfad = arbeitsBild.string();
    // The copy ends with the edit: left in the work directory it would be taken for a scan of this
    // batch and packed into its container.
    struct Wegraeumen {
        // Refers to arbeitsBild, which is declared earlier and so outlives this object. The
        // destructor runs after a cancelled and an accepted dialog alike.
        const fs::path& pfad;
        ~Wegraeumen() {
            // The overload with an error code does not throw, which a destructor must not do.
            std::error_code ignoriert;
            fs::remove(pfad, ignoriert);
        }
    } wegraeumen{arbeitsBild};
    if (RunBelegDialog(arbeit, 0, m_pPartnerLabore) != QDialog::Accepted) {
        rec = kopie;
        return;
    }
    // Saved first, because the next assignment overwrites the path with that of the working copy,
    // which is deleted on return.
    const std::string geliefert = rec.m_bildPfad;
    rec = arbeit;
    rec.m_bildPfad = geliefert;
}

bool CAbrInhaltAnlageDlg::RegisterAttachment(abrinhalt::RechnungRow&, const AnlageRecord& record,
                                             const std::string& iniPfad) {
    // False tells the caller that nothing was registered.
    if (m_fremdeSeitendateien || !m_pDDS)
        return false;
    abrinhalt::RegisterDeliveredIni(*m_pDDS, record.m_bildPfad, iniPfad);
    return true;
}

void CAbrInhaltAnlageDlg::WriteAttachments() {
    if (m_fremdeSeitendateien || !m_pDDS)
        return;
    abrinhalt::WriteAnlageAttachments(*m_pDDS, m_rows, m_anlagenDir);
}
