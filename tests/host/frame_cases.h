#ifndef PELORIN_HOST_FRAME_CASES_H
#define PELORIN_HOST_FRAME_CASES_H

#include "host_world.h"

/* Runs the export-frame cases; call before anything makes a manager. */
void HostRunFrameCases(const THostWorld* world);

#endif
