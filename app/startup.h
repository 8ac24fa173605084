// What main settles before the toolkit starts: the options answered without a window (--help,
// --version) and whether the display the toolkit would open can be reached at all.
#pragma once

#include <optional>
#include <string>

// --help or --version among the arguments: the text to print on standard output, and exit 0.
std::optional<std::string> AnswerWithoutWindow(int argc, char** argv);

// Empty when the platform the toolkit will pick can open its display (or is one that needs
// none: offscreen, vnc...); else the one line to print on standard error before exiting with 1,
// naming what was tried. The toolkit itself would abort (SIGABRT) with advice to reinstall.
std::string UnreachableDisplay(int argc, char** argv);
