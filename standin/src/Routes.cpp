#include "Backend.h"

namespace standin
{
void registerAuthRoutes (Backend&);
void registerCatalogueRoutes (Backend&);

void registerAllRoutes (Backend& backend)
{
    registerAuthRoutes (backend);
    registerCatalogueRoutes (backend);
}
}
