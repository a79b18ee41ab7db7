// The log category of the device layer ("vantrel.device"): why a port could not be opened.
#pragma once

#include <QLoggingCategory>

namespace vantrel {

Q_DECLARE_LOGGING_CATEGORY(lcDevice)

}  // namespace vantrel
