#pragma once

// Moving a record across the book, for a drag in the name list.

class RecordBook;

// Moves the record at `from` so that it stands at `to`, the records between
// closing up. The selection stays on the record it was on, as with move up
// and move down; the data file is rewritten once. When it cannot be
// written, the book is put back and the user told why. Indexes out of range and
// `from == to` change nothing.
void MoveRecordTo(RecordBook& book, int from, int to);
