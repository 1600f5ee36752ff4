#include "platform/process.h"

#include <sys/resource.h>

namespace platform {

bool SetProcessPriority(ProcessPriority priority) noexcept {
    // Classes map onto nice values: a real-time class proper would let a
    // runaway frame loop starve the rest of the desktop.
    int nice_value = 0;
    switch (priority) {
    case ProcessPriority::Normal: nice_value = 0; break;
    case ProcessPriority::High: nice_value = -10; break;
    case ProcessPriority::RealTime: nice_value = -20; break;
    }
    return setpriority(PRIO_PROCESS, 0, nice_value) == 0;
}

} // namespace platform
