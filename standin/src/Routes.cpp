/*
 * Adds every route group to one Backend by calling each group's register function in turn, so
 * registerAllRoutes is the single call that installs them all.
 */
#include "Backend.h"

namespace standin
{
void registerAuthRoutes (Backend&);
void registerCatalogueRoutes (Backend&);
void registerStorageRoutes (Backend&);
void registerAnalyticsRoutes (Backend&);
void registerConsentRoutes (Backend&);
void registerControlRoutes (Backend&);

void registerAllRoutes (Backend& backend)
{
    registerAuthRoutes (backend);
    registerCatalogueRoutes (backend);
    registerStorageRoutes (backend);
    registerAnalyticsRoutes (backend);
    registerConsentRoutes (backend);
    registerControlRoutes (backend);
}
}
