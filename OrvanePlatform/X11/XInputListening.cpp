#include "OrvanePlatform/X11/XInputListening.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace orvane {

std::expected<XInputConnection, X11Error> openXInput22(const std::string& displayName) {
  auto opened = openDisplay(displayName);
  if (!opened) return std::unexpected(opened.error());
  XInputConnection connection;
  connection.display = std::move(*opened);
  Display* dpy = connection.display.get();
  int event = 0, error = 0;
  if (!XQueryExtension(dpy, "XInputExtension", &connection.opcode, &event, &error)) {
    return std::unexpected(X11Error::missingExtension("the X server has no XInput extension"));
  }
  int major = 2, minor = 2;
  if (queryXInputVersion(dpy, &major, &minor) != Success || major < 2 || (major == 2 && minor < 2)) {
    return std::unexpected(X11Error::missingExtension("the X server has no XInput 2.2"));
  }
  return connection;
}

std::expected<WakePipe, X11Error> WakePipe::make() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    return std::unexpected(X11Error::systemError(std::string("pipe2: ") + std::strerror(errno)));
  }
  WakePipe pipe;
  pipe.read_ = fds[0];
  pipe.write_ = fds[1];
  return pipe;
}

WakePipe::WakePipe(WakePipe&& other) noexcept
    : read_(std::exchange(other.read_, -1)), write_(std::exchange(other.write_, -1)) {}

WakePipe& WakePipe::operator=(WakePipe&& other) noexcept {
  if (this != &other) {
    this->~WakePipe();
    read_ = std::exchange(other.read_, -1);
    write_ = std::exchange(other.write_, -1);
  }
  return *this;
}

WakePipe::~WakePipe() {
  if (read_ >= 0) close(read_);
  if (write_ >= 0) close(write_);
}

void WakePipe::wake() const {
  const char byte = 1;
  [[maybe_unused]] ssize_t written = write(write_, &byte, 1);
}

bool waitForEvents(Display* display, const WakePipe& wake) {
  if (isDisplayDead(display)) return false;
  pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake.readEnd(), POLLIN, 0}};
  if (poll(fds, 2, -1) < 0 && errno != EINTR) return false;
  if (fds[1].revents) return false;
  if (fds[0].revents & (POLLERR | POLLHUP)) {
    XPending(display);  // lets Xlib notice the broken connection
    return false;
  }
  return true;
}

}  // namespace orvane
