#pragma once

// Moving a record across the book: move up, move down and a drag in the
// name list.

#include <QString>

class Collection;

// Moves the record at `from` so that it stands at `to`, the records between
// closing up. The selection stays on the record it was on; the data file is
// rewritten once. When it cannot be written, the book is put back and the
// user told why. Indexes out of range and `from == to` change nothing.
// `stepText` names the step in the history (a drag when empty).
void moveRecordTo(Collection& collection, int from, int to, const QString& stepText = {});
