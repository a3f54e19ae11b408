#include "Backend.h"

namespace standin
{
void registerAuthRoutes (Backend&);
void registerStorageRoutes (Backend&);

void registerAllRoutes (Backend& backend)
{
    registerAuthRoutes (backend);
    registerStorageRoutes (backend);
}
}
