#pragma once
// Process limits a node needs.

// Raises the open-file limit to its hard limit, so a node can hold thousands of clients.
// Returns the soft limit in force afterwards.
long RaiseOpenFileLimit();

// Keeps `count` descriptors open on /dev/null for the program's own later needs: every thread
// the toolkit starts (its painting uses a pool of them) takes one, and with none free the process
// aborts. Connections therefore run out of descriptors first. A later call sets a new count;
// when fewer can be opened, the reserve is those.
void ReserveDescriptors(int count);
// Gives the reserve back to the program; a listener does it when connections have used up all
// the other descriptors.
void ReleaseReservedDescriptors();
// Takes the reserve back, whole, when that many descriptors are free again, and says whether it
// is held whole now. When it cannot be held whole it holds none, so the program keeps the free
// ones; a listener accepts only while the reserve is whole, so connections never take it.
bool RestoreReservedDescriptors();

// One descriptor more, kept apart so that a listener can still take a connection it has to
// refuse when no other descriptor is free: FreeSpareDescriptor closes it (false when none is
// held), the accept takes its place, and KeepSpareDescriptor opens it again (when not held).
bool FreeSpareDescriptor();
void KeepSpareDescriptor();
