#pragma once
// Process limits a node needs.

// Raises the open-file limit to its hard limit, so a node can hold thousands of clients.
// Returns the soft limit in force afterwards.
long RaiseOpenFileLimit();

// Keeps `count` descriptors open on /dev/null for the program's own later needs: every thread
// the toolkit starts (its painting uses a pool of them) takes one, and with none free the process
// aborts. Connections therefore run out of descriptors first.
void ReserveDescriptors(int count);
// Gives the reserve back; an accept calls it when connections have used up all the others.
void ReleaseReservedDescriptors();
