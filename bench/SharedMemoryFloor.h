#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstddef>

namespace orvane::bench {

// One XShmGetImage into an image and segment set up once: the floor of any
// capture of that size. `valid()` is false where the server has no MIT-SHM.
struct SharedMemoryFloor {
  Display* display;
  XShmSegmentInfo segment{};
  XImage* image = nullptr;

  SharedMemoryFloor(Display* d, Visual* visual, int depth, int width, int height) : display(d) {
    image = XShmCreateImage(d, visual, unsigned(depth), ZPixmap, nullptr, &segment, unsigned(width), unsigned(height));
    if (!image) return;
    segment.shmid = shmget(IPC_PRIVATE, std::size_t(image->bytes_per_line) * std::size_t(height), IPC_CREAT | 0600);
    segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
    segment.readOnly = False;
    XShmAttach(d, &segment);
    XSync(d, False);
    shmctl(segment.shmid, IPC_RMID, nullptr);
  }
  // The whole root of the default screen.
  explicit SharedMemoryFloor(Display* d)
      : SharedMemoryFloor(d, DefaultVisual(d, DefaultScreen(d)), DefaultDepth(d, DefaultScreen(d)),
                          DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))) {}
  SharedMemoryFloor(const SharedMemoryFloor&) = delete;
  SharedMemoryFloor& operator=(const SharedMemoryFloor&) = delete;
  ~SharedMemoryFloor() {
    if (!image) return;
    XShmDetach(display, &segment);
    XSync(display, False);
    image->data = nullptr;
    XDestroyImage(image);
    shmdt(segment.shmaddr);
  }

  bool valid() const { return image != nullptr; }
  bool read(Drawable drawable, int x, int y) {
    return image && XShmGetImage(display, drawable, image, x, y, AllPlanes);
  }
  bool readRoot() { return read(DefaultRootWindow(display), 0, 0); }
};

}  // namespace orvane::bench
