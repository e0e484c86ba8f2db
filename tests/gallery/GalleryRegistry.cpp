/*
 * Gathers every registered gallery state into one list that lasts for the whole process.
 */
#include "GalleryRegistry.h"

namespace vellumark::gallery {

void GalleryRegistry::add(GalleryState state)
{
    states().append(std::move(state));
}

QList<GalleryState>& GalleryRegistry::states()
{
    // A function-local static is built on first use, so registrars in any file's static
    // initialisers can append before main runs.
    static QList<GalleryState> list;
    return list;
}

} // namespace vellumark::gallery
