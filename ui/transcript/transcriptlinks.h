#pragma once
// The web links of the transcript: http:// and https:// addresses in a paragraph's bytes. No
// other scheme is a link, and nothing is ever fetched: a link only opens in the desktop's
// browser when the user clicks it.

#include "ui/transcript/transcriptlayout.h"

#include <QUrl>
#include <string_view>
#include <vector>

using LinkSpan = TranscriptLayout::Span;

// The links of a paragraph, in order, none overlapping. A link starts with "http://" or
// "https://" (any case) where no letter or digit stands before it, holds a host, and runs to the
// first blank, control, quote or angle bracket; a closing punctuation mark at its end, or a
// bracket that it did not open, stays outside it. What does not read as an address is no link.
std::vector<LinkSpan> FindLinks(std::string_view bytes);

// The address a link names (its bytes decoded from Windows-1252).
QUrl LinkUrl(std::string_view bytes, LinkSpan link);
