/*
 * Holds the user-visible texts of the transfers and settles what a finished transfer reports.
 * settle_result takes its HTTP error text from texts(), while its callers pass in the general and
 * offline texts.
 */
#include "net/texts.h"

#include "platform/catalogue.h"

#include <fmt/printf.h>

namespace net {

namespace {

const char* katalog(const char* context, const char* text) {
    return platform::translate(context, text);
}

} // namespace

const NetTexts& texts() {
    // Filled once, on the first call, so the translations of that moment stay for the rest of the
    // run. The entries are matched to the members of NetTexts by position alone; both orders must
    // change together.
    static const NetTexts kTexte = {
        katalog("CPostThreadParam", "Der Versand wird vorbereitet!"),
        katalog("CPostThreadParam", "Die Verbindung zum tarnovel-Rechenzentrum wird hergestellt!"),
        katalog("CPostThreadParam", "Die Abrechnung wird versendet!"),
        katalog("CPostThreadParam", "Der Versand wurde unterbrochen!"),
        katalog("CPostThreadParam", "Fehler beim Versenden!"),
        katalog("CPostThreadParam", "Die Abrechnung wird von tarnovel überprüft und verarbeitet!"),
        katalog("CPostThreadParam", "Die Abrechnung wurde versendet!"),
        katalog("CPostThreadParam", "Verarbeitung abgeschlossen!"),
        katalog("CPostThreadParam", "Der Versand wurde abgebrochen!"),
        katalog("CInternetRequest", "Es ist der HTTP-Fehler %d aufgetreten!"),
        katalog("CInternetRequest::PostRequest", "Es ist der allgemeine Fehler %d aufgetreten!"),
        katalog("CInternetRequest::DownloadFile", "Es ist der allgemeine Fehler %d aufgetreten!"),
        katalog("CPostThreadParam", "Es ist der allgemeine Fehler %d aufgetreten!"),
        // The edition keeps the offline text German.
        "Der Internet Explorer befindet sich im 'Offlinebetrieb'.",
        katalog("CPostThreadParam", "Die Datei %s wurde während der Übertragung verändert.\nBitte "
                                    "versuchen Sie die Übertragung erneut."),
    };
    return kTexte;
}

void settle_result(std::int32_t& result, std::string& text, std::int32_t& httpStatus, long status,
                   const char* generalText, const char* offlineText) {
    // Zero means that the transfer itself worked, so the HTTP status decides: 404 turns result
    // into -3 with the HTTP error text, and 200 leaves result and text alone.
    if (result == 0) {
        httpStatus = static_cast<std::int32_t>(status);
        if (status != 200) {
            result = -3;
            text = fmt::sprintf(texts().httpFehler, httpStatus);
        }
        return;
    }
    // A more precise text set earlier wins over the general one.
    if (!text.empty())
        return;
    if (result == 2 && offlineText)
        text = offlineText;
    else
        text = fmt::sprintf(generalText, result);
}

} // namespace net
