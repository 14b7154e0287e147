// Keeps a store fault from ending the process. SQLite maps the write-ahead journal's shared index
// (the "-shm" file) into memory; when that file can no longer be written (made immutable, or its
// folder read-only under it), writing the mapped page raises SIGBUS, and so does any use of a
// page another program cut off by truncating the file. The guard turns the faulting page into a
// private copy of itself, or into a private page of zeros where the file no longer reaches (SQLite
// reads that as an index to rebuild from the journal), so the access lands in this process's
// memory only, and marks the store faulted: every connection then turns read-only and says so
// once.
// Threads: any; the handler runs on the faulting thread and touches only atomics and syscalls.
#pragma once

namespace tovan {

// Installs the SIGBUS handler once; faults outside a "-shm" mapping go to the handler that was
// there before, or end the process as without the guard.
void InstallStoreFaultGuard();

// Whether a store fault was caught since the process started.
bool StoreFaulted();

}  // namespace tovan
