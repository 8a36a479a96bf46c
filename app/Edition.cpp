#include "app/Edition.h"

#include <atomic>

namespace edition {

namespace {

constexpr Constants kChDe{"1.6.1 (Build 1057) CH-DE", "DEU", "tarnovel_Client_CH_DE", "Fostak AG",
                          "&Konfiguration"};
constexpr Constants kChFr{"1.6.1 (Build 1057) CH-FR", "FRZ", "tarnovel_Client_CH_FR", "Fostak SA",
                          "&Configuration"};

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
