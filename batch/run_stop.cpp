#include "batch/run_stop.h"

#include <fcntl.h>
#include <unistd.h>

namespace vantrel {

RunStop::RunStop() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
        m_read = FileDescriptor(ends[0]);
        m_write = FileDescriptor(ends[1]);
    }
}

void RunStop::Request() noexcept {
    if (m_requested.exchange(true, std::memory_order_acq_rel)) {
        return;
    }
    if (m_write.valid()) {
        const char byte = 1;
        // Never read: the pipe stays readable from now on.
        [[maybe_unused]] const ssize_t written = ::write(m_write.get(), &byte, 1);
    }
}

}  // namespace vantrel
