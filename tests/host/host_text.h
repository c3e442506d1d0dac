/*
 * Fixed texts and little-endian fields as a host reads them from the
 * library's records: through byte offsets, not through the C structs.
 */
#ifndef PELORIN_HOST_TEXT_H
#define PELORIN_HOST_TEXT_H

#include <stdint.h>

/* Fills a 128-unit filter buffer with an ASCII text and zeros. */
void HostFilter(uint16_t units[128], const char* ascii);

/* 1 when the TUEstring at `record` holds exactly the ASCII text `ascii`
 * followed by a zero unit. */
int HostTextIs(const unsigned char* record, const char* ascii);

/* The position of the first zero unit of the TUEstring at `record`, or 128. */
int HostTextLength(const unsigned char* record);

uint16_t HostU16(const unsigned char* at);
uint32_t HostU32(const unsigned char* at);
uint64_t HostU64(const unsigned char* at);
const void* HostPointer(const unsigned char* at);

#endif
