#pragma once
// What a screen reader gets of the transcript: its text as the view shows it (the new-lines marker
// as a line of its own before the lines it stands above, the arrival times while shown), styles
// and links, caret and selection.

#include "ui/transcript/transcripttext.h"

class TRichEdit;

// Makes Qt's accessibility use our interface for every TRichEdit; safe to call more than once.
void InstallTranscriptAccessibility();
// Tell an active screen reader what changed (after an insertion, before a removal).
void NotifyTranscriptInsertion(TRichEdit& transcript, TextPosition from, TextPosition to);
void NotifyTranscriptRemoval(TRichEdit& transcript, TextPosition from, TextPosition to);
// The marker's line appeared (or is about to go) where the text's marker stands.
void NotifyTranscriptMarker(TRichEdit& transcript, bool shown);
