// How the production-line window's process uses glibc's malloc, so that a large file (a million
// rows) costs the window little more than it costs the command line.
#pragma once

namespace vantrel {

// One malloc arena for all of the window's threads. Set first in main(), before a thread
// starts. A file is read and checked on a thread of its own; in an arena of that thread's, the
// memory the check frees (the file's text, its cells as read) is not reused by what the window's
// thread allocates next (the table, the run), and a million rows' check peaks about 70 MB
// higher. The ports' threads allocate little and mostly from their own caches (tcache).
void UseOneMallocArena();

// Gives back to the system what was freed and is still held by malloc: after a file's check,
// its text and its cells (about 200 MB for a million rows), which the run would otherwise keep
// resident beside its own memory for as long as the process lives.
void ReturnFreedMemory();

}  // namespace vantrel
