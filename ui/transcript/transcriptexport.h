#pragma once
// The conversation as a file, on the user's request only: UTF-8 text, one line per line, or an
// HTML page with the colours and styles as drawn. Arrival times are in both while shown.

#include <QString>

class TRichEdit;

QString TranscriptAsText(const TRichEdit& transcript);
QString TranscriptAsHtml(const TRichEdit& transcript);

// HTML for a name ending in .html or .htm (any case), text for any other.
bool IsHtmlPath(const QString& path);

// Writes the file whole or not at all: into a temporary file beside it, renamed over it once
// complete. False with the reason when it failed; the file that was there is then untouched.
bool SaveTranscript(const TRichEdit& transcript, const QString& path, QString* error);
