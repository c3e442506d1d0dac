#ifndef PELORIN_HOST_ROAD_CASES_H
#define PELORIN_HOST_ROAD_CASES_H

#include "host_world.h"

/* Runs the steps of a typical use in `world`. */
void HostRunRoad(const THostWorld* world);

#endif
