#include "device/device_log.h"

namespace vantrel {

Q_LOGGING_CATEGORY(lcDevice, "vantrel.device")

}  // namespace vantrel
