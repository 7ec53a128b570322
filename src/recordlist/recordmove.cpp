#include "recordmove.h"

#include "core/collection/collection.h"
#include "desktop/changenotmade.h"

void moveRecordTo(Collection& collection, int from, int to, const QString& stepText) {
    const ChangeResult result = collection.move(from, to, stepText);
    // Out of range is nothing to move; the rest says why it was taken back.
    tellChangeNotMade(collection, result);
}
