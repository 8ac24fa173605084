#pragma once
// Process limits a node needs.

// Raises the open-file limit to its hard limit, so a node can hold thousands of clients.
// Returns the soft limit in force afterwards.
long RaiseOpenFileLimit();
