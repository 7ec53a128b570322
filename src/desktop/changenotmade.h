#pragma once

// What the windows tell the user when a change of the collection was not
// made.

class Collection;
struct ChangeError;

// Shows why `result` was not made, when there is anything to tell. Another
// program's change of the data file is never written over: the user is
// offered to read the file again (Collection::reload). True when it was
// read again.
bool tellChangeNotMade(Collection& collection, const ChangeError& result);
