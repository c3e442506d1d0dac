/* Loaded into btvirt (LD_PRELOAD) by scripts/real-bluez-guest.
 *
 * The emulated controllers report every advertisement with RSSI 127 ("not
 * available"). When the file named by BTVIRT_RSSI_FILE holds a number, the
 * advertising reports btvirt writes to /dev/vhci carry that RSSI instead;
 * when it is missing or holds anything else, they go out as btvirt made
 * them. The file is read for every report, so a test changes the air's RSSI
 * while it runs.
 *
 * btvirt sends its reports the moment a scan is enabled, and the kernel
 * drops those that arrive before it has recorded that its discovery is
 * under way: a scan then hears nothing until bluetoothd starts it again
 * 10.24 s later. Each report goes out 30 ms late, as over the air it would
 * come some time after the scan began. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

static int is_vhci(int fd) {
    char path[64], target[64];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(path, target, sizeof target - 1);
    if (n <= 0) return 0;
    target[n] = 0;
    return strcmp(target, "/dev/vhci") == 0;
}

/* The RSSI to report, or 0 to leave the report alone. */
static int wanted_rssi(void) {
    const char* name = getenv("BTVIRT_RSSI_FILE");
    if (!name) return 0;
    FILE* f = fopen(name, "r");
    if (!f) return 0;
    int rssi = 0;
    if (fscanf(f, "%d", &rssi) != 1 || rssi < -127 || rssi > 20) rssi = 0;
    fclose(f);
    return rssi;
}

/* H4 event 0x3e (LE meta): legacy and extended advertising reports. */
static void fix_rssi(unsigned char* b, size_t n) {
    if (n < 5 || b[0] != 0x04 || b[1] != 0x3e || (size_t)b[2] + 3 > n) return;
    if (b[3] != 0x02 && b[3] != 0x0d) return;
    const struct timespec late = {0, 30 * 1000 * 1000};
    nanosleep(&late, NULL);
    int want = wanted_rssi();
    if (want == 0) return;
    unsigned char rssi = (unsigned char)(signed char)want, *p = b + 3;
    size_t len = b[2], off = 2;
    if (p[0] == 0x02) /* type, address type, address, data length, data, rssi */
        for (int i = 0; i < p[1]; i++) {
            if (off + 9 > len) return;
            size_t r = off + 9 + p[off + 8];
            if (r >= len) return;
            if (p[r] == 0x7f) p[r] = rssi;
            off = r + 1;
        }
    else if (p[0] == 0x0d) /* rssi at 13, data length at 23 */
        for (int i = 0; i < p[1]; i++) {
            if (off + 24 > len) return;
            if (p[off + 13] == 0x7f) p[off + 13] = rssi;
            off += 24 + p[off + 23];
        }
}

ssize_t writev(int fd, const struct iovec* iov, int count) {
    static ssize_t (*real)(int, const struct iovec*, int);
    if (!real) real = (ssize_t(*)(int, const struct iovec*, int))dlsym(RTLD_NEXT, "writev");
    size_t total = 0, at = 0;
    unsigned char buf[2048];
    for (int i = 0; i < count; i++) total += iov[i].iov_len;
    if (total > sizeof buf || !is_vhci(fd)) return real(fd, iov, count);
    for (int i = 0; i < count; i++) {
        memcpy(buf + at, iov[i].iov_base, iov[i].iov_len);
        at += iov[i].iov_len;
    }
    fix_rssi(buf, total);
    struct iovec one = {buf, total};
    return real(fd, &one, 1);
}

ssize_t write(int fd, const void* data, size_t n) {
    static ssize_t (*real)(int, const void*, size_t);
    unsigned char buf[2048];
    if (!real) real = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    if (n > sizeof buf || n < 5 || ((const unsigned char*)data)[0] != 0x04 || !is_vhci(fd))
        return real(fd, data, n);
    memcpy(buf, data, n);
    fix_rssi(buf, n);
    return real(fd, buf, n);
}
