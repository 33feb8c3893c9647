/*
 * Gives kUpdaterVersionCode its value from the ZEMORA_VERSION_CODE build setting.
 */
#include "update/updater_version.h"

namespace zemora {

const int kUpdaterVersionCode = ZEMORA_VERSION_CODE;

}  // namespace zemora
