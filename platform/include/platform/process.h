// The whole process: its scheduling and the signals that ask it to stop.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

enum class ProcessPriority { Normal, High, RealTime };

// Moves the calling process to the given scheduling class. False when the
// system refuses (raising the priority usually needs privileges).
bool SetProcessPriority(ProcessPriority priority) noexcept;

// Readies the memory allocator for a program about to load: it keeps the
// blocks the program frees for its next allocations from the start, rather
// than handing large ones back to the system at once (it comes to that by
// itself after its first large frees; this skips the warm-up), and the next
// bytes of its heap come from the system in large pages where the system
// offers them. Loading reads files, decodes and copies them into blocks of
// hundreds of kilobytes, and a graphics driver fills its own, and every
// small page the system hands out afresh costs a fault on its first touch,
// which on virtual machines costs more than filling the page. The heap
// keeps those bytes once they are touched, and every thread allocates from
// it (no thread takes a heap of its own). Call it once, before the program
// loads; at most 256 MiB is prepared.
void PrepareHeapForLoading(size_t bytes) noexcept;

// The signals a user or the system sends to end a program.
enum class StopSignal : uint8_t { None, Interrupt, Terminate }; // none, SIGINT, SIGTERM

// From now on an interrupt or terminate signal is counted instead of ending
// the process, so that the program can stop in order; the second one of a
// kind ends the process at once, as if it had not been caught. A signal
// ignored when the process started stays ignored. The video and event
// systems started afterwards leave these signals alone. False when the
// system refuses.
//
// The first signal also arms a watchdog (the process's alarm clock): unless
// the program extends or disarms it, it looks at the process
// kStopWatchdogSeconds later and every kStopWatchdogSeconds after that, and
// ends it, after a line on standard output and with the code a shell gives
// a program that signal ends (130 for an interrupt, 143 for a terminate),
// at the first look that finds the process has not worked (used processor
// time) since the last one, or once kStopWatchdogMostSeconds have passed
// since the signal. It is the last resort against work that never looks at
// the request; a program that takes the request between frames may be in
// the middle of one that takes long (a software renderer on a loaded
// machine), and such a frame is let end. The signals and the alarm are
// unblocked for the calling thread, and so for the threads it starts
// afterwards, whatever mask the process inherited.
bool CatchStopSignals() noexcept;
constexpr unsigned kStopWatchdogSeconds = 5;
constexpr unsigned kStopWatchdogMostSeconds = 30;
// Stop signals caught so far (wraps), and the last of them.
uint32_t GetStopSignalCount() noexcept;
StopSignal GetLastStopSignal() noexcept;
// A program that took the request in order gives its shutdown this long
// from now before the watchdog's next look; nothing happens before the
// first signal.
void ExtendStopWatchdog(unsigned seconds) noexcept;
// Once the program has stopped in order: nothing ends it any more.
void DisarmStopWatchdog() noexcept;

} // namespace platform
