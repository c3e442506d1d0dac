#ifndef PELORIN_HOST_ROAD_CASES_H
#define PELORIN_HOST_ROAD_CASES_H

/* Runs the steps of a typical use through the virtual radio. */
void HostRunRoad(void);

#endif
