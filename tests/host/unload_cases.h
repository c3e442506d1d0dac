#ifndef PELORIN_HOST_UNLOAD_CASES_H
#define PELORIN_HOST_UNLOAD_CASES_H

/* Runs every loading and unloading case in a child process and counts it. */
void HostRunUnloadCases(const char* library);

/* In the child: runs the case `id`; returns the process's exit code. */
int HostRunUnloadChild(const char* library, const char* id);

#endif
