#pragma once
// What the user types in the history's search field, as a full-text query of the index.
//
//   café noir        both words, in any order, anywhere in the text (case and accents ignored)
//   "café noir"      those words in that order
//   de:bob           only the lines whose sender's name holds the word bob (several: any of them)
//
// The last word is taken as the start of a word while it is being typed (no blank after it),
// from its second character on.
// Every word goes into the query as a quoted string, so nothing typed is ever read as the
// index's own query syntax.

#include <QString>

// The FTS5 expression; empty when the text holds no word to look for.
QString HistoryMatchExpression(const QString& typed);
