#include "Backend.h"

namespace standin
{
void registerAuthRoutes (Backend&);

void registerAllRoutes (Backend& backend)
{
    registerAuthRoutes (backend);
}
}
