// Loaded into the app with LD_PRELOAD by bench/first_frames.sh: appends a line to the file named by
// PAGORA_FRAME_PROBE_LOG for every image Qt's X11 backing store puts on a window, with the wall-clock
// time in nanoseconds and the image's size. The app itself knows nothing of it.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

// Qt's platform plugin loads the X libraries privately, out of reach of RTLD_NEXT: the real function is
// looked up in the library already loaded.
static void *real(const char *library, const char *name) {
    void *handle = dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
    void *function = handle ? dlsym(handle, name) : NULL;
    if (function == NULL) {
        fprintf(stderr, "frame probe: no %s in %s\n", name, library);
        abort();
    }
    return function;
}

typedef struct {
    unsigned int sequence;
} cookie_t;

static void note(unsigned width, unsigned height) {
    const char *path = getenv("PAGORA_FRAME_PROBE_LOG");
    if (path == NULL) {
        return;
    }
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    char line[96];
    const int length = snprintf(line, sizeof line, "%lld %u %u\n",
                                (long long)now.tv_sec * 1000000000LL + now.tv_nsec, width, height);
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        (void)!write(fd, line, (size_t)length);
        close(fd);
    }
}

typedef cookie_t (*shm_put_image_fn)(void *, uint32_t, uint32_t, uint16_t, uint16_t, uint16_t, uint16_t,
                                     uint16_t, uint16_t, int16_t, int16_t, uint8_t, uint8_t, uint8_t,
                                     uint32_t, uint32_t);

cookie_t xcb_shm_put_image(void *c, uint32_t drawable, uint32_t gc, uint16_t total_width,
                           uint16_t total_height, uint16_t src_x, uint16_t src_y, uint16_t src_width,
                           uint16_t src_height, int16_t dst_x, int16_t dst_y, uint8_t depth, uint8_t format,
                           uint8_t send_event, uint32_t shmseg, uint32_t offset) {
    static shm_put_image_fn next;
    if (next == NULL) {
        next = (shm_put_image_fn)real("libxcb-shm.so.0", "xcb_shm_put_image");
    }
    cookie_t cookie = next(c, drawable, gc, total_width, total_height, src_x, src_y, src_width, src_height,
                           dst_x, dst_y, depth, format, send_event, shmseg, offset);
    note(src_width, src_height);
    return cookie;
}

typedef cookie_t (*copy_area_fn)(void *, uint32_t, uint32_t, uint32_t, int16_t, int16_t, int16_t, int16_t,
                                 uint16_t, uint16_t);

// Without shared memory the image goes to a pixmap and is copied onto the window.
cookie_t xcb_copy_area(void *c, uint32_t src, uint32_t dst, uint32_t gc, int16_t src_x, int16_t src_y,
                       int16_t dst_x, int16_t dst_y, uint16_t width, uint16_t height) {
    static copy_area_fn next;
    if (next == NULL) {
        next = (copy_area_fn)real("libxcb.so.1", "xcb_copy_area");
    }
    cookie_t cookie = next(c, src, dst, gc, src_x, src_y, dst_x, dst_y, width, height);
    note(width, height);
    return cookie;
}
