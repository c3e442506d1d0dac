#ifndef PELORIN_HOST_EXTENSION_CASES_H
#define PELORIN_HOST_EXTENSION_CASES_H

#include "host_world.h"

/* Runs the cases of the extension exports: their bounds in any world; the
 * advertisement callback, service filters, write types and the MTU where
 * the suite scripts the world (the virtual radio). Call after the road. */
void HostRunExtensionCases(const THostWorld* world);

#endif
