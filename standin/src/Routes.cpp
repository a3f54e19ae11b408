#include "Backend.h"

namespace standin
{
void registerAuthRoutes (Backend&);
void registerAnalyticsRoutes (Backend&);
void registerConsentRoutes (Backend&);

void registerAllRoutes (Backend& backend)
{
    registerAuthRoutes (backend);
    registerAnalyticsRoutes (backend);
    registerConsentRoutes (backend);
}
}
