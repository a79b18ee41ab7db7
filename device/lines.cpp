#include "device/lines.h"

#include "device/local_serial_line.h"

namespace vantrel {

std::unique_ptr<SerialLine> LineForTarget(const QString& target) {
    return std::make_unique<LocalSerialLine>(target);
}

}  // namespace vantrel
