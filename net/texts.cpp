#include "net/texts.h"

#include <fmt/printf.h>

namespace net {

const NetTexts kTexteDeutsch = {
    "Der Versand wird vorbereitet!",
    "Die Verbindung zum tarnovel-Rechenzentrum wird hergestellt!",
    "Die Abrechnung wird versendet!",
    "Der Versand wurde unterbrochen!",
    "Fehler beim Versenden!",
    "Die Abrechnung wird von tarnovel überprüft und verarbeitet!",
    "Die Abrechnung wurde versendet!",
    "Verarbeitung abgeschlossen!",
    "Der Versand wurde abgebrochen!",
    "Es ist der HTTP-Fehler %d aufgetreten!",
    "Es ist der allgemeine Fehler %d aufgetreten!",
    "Es ist der allgemeine Fehler %d aufgetreten!",
    "Es ist der allgemeine Fehler %d aufgetreten!",
    "Der Internet Explorer befindet sich im 'Offlinebetrieb'.",
};

namespace {
const NetTexts* g_texts = &kTexteDeutsch;
}

const NetTexts& texts() {
    return *g_texts;
}

void select_texts(const NetTexts& catalogue) {
    g_texts = &catalogue;
}

void settle_result(std::int32_t& result, std::string& text, std::int32_t& httpStatus, long status,
                   const char* generalText, const char* offlineText) {
    if (result == 0) {
        httpStatus = static_cast<std::int32_t>(status);
        if (status != 200) {
            result = -3;
            text = fmt::sprintf(texts().httpFehler, httpStatus);
        }
        return;
    }
    if (!text.empty())
        return;
    if (result == 2 && offlineText)
        text = offlineText;
    else
        text = fmt::sprintf(generalText, result);
}

} // namespace net
