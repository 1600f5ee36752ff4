// Scheduling of the whole process.
#pragma once

namespace platform {

enum class ProcessPriority { Normal, High, RealTime };

// Moves the calling process to the given scheduling class. False when the
// system refuses (raising the priority usually needs privileges).
bool SetProcessPriority(ProcessPriority priority) noexcept;

} // namespace platform
