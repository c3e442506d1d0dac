/*
 * Decodes records by byte offset: numbers are put together from single bytes, whatever the host's
 * alignment and byte order, and texts are walked in 2-byte units up to 128, as a full one has no
 * zero unit.
 */
#include "host_text.h"

#include <string.h>

void HostFilter(uint16_t units[128], const char* ascii) {
    int i = 0;
    memset(units, 0, 128 * sizeof units[0]);
    for (; ascii[i] != 0 && i < 128; ++i) units[i] = (uint16_t)(unsigned char)ascii[i];
}

uint16_t HostU16(const unsigned char* at) {
    return (uint16_t)(at[0] | at[1] << 8);
}

uint32_t HostU32(const unsigned char* at) {
    return (uint32_t)HostU16(at) | (uint32_t)HostU16(at + 2) << 16;
}

uint64_t HostU64(const unsigned char* at) {
    return (uint64_t)HostU32(at) | (uint64_t)HostU32(at + 4) << 32;
}

const void* HostPointer(const unsigned char* at) {
    const void* p;
    /* Copied bytewise because `at` need not be aligned for a pointer. */
    memcpy(&p, at, sizeof p);
    return p;
}

int HostTextLength(const unsigned char* record) {
    int i = 0;
    while (i < 128 && HostU16(record + 2 * i) != 0) ++i;
    return i;
}

int HostTextIs(const unsigned char* record, const char* ascii) {
    int i = 0;
    for (; ascii[i] != 0; ++i) {
        if (i >= 128 || HostU16(record + 2 * i) != (uint16_t)(unsigned char)ascii[i]) return 0;
    }
    return i < 128 && HostU16(record + 2 * i) == 0;
}
