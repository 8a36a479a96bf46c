#include "app/Edition.h"

#include <atomic>

namespace edition {

namespace {

constexpr Constants kChDe{.version = "1.6.1 (Build 1057) CH-DE",
                          .language = "DEU",
                          .instanceName = "tarnovel_Client_CH_DE",
                          .makerLine = "Fostak AG",
                          .configMenu = "&Konfiguration",
                          .uiLanguage = "de"};
constexpr Constants kChFr{.version = "1.6.1 (Build 1057) CH-FR",
                          .language = "FRZ",
                          .instanceName = "tarnovel_Client_CH_FR",
                          .makerLine = "Fostak SA",
                          .configMenu = "&Configuration",
                          .uiLanguage = "fr"};

std::atomic<Id> g_id{Id::ch_de};

} // namespace

const Constants& current() {
    return g_id.load() == Id::ch_fr ? kChFr : kChDe;
}
Id current_id() {
    return g_id.load();
}
void select(Id id) {
    g_id.store(id);
}

} // namespace edition
