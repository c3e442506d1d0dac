#ifndef PELORIN_HOST_FRAME_CASES_H
#define PELORIN_HOST_FRAME_CASES_H

/* Runs the export-frame cases; call before anything makes a manager. */
void HostRunFrameCases(void);

#endif
