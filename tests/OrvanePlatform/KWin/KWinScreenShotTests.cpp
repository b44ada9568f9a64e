// The ScreenShot2 client against a stand-in for KWin's ScreenShot2 on a
// private bus, with the interface's signatures and replies: the arguments
// and options it sends, the image it reads from the pipe (written after the
// answer as KWin does, or before it, larger than a pipe holds), and KWin's
// refusals.
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "OrvanePlatform/KWin/KWinScreenShot.h"
#include "tests/support/ChildProcess.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

// GDBus checks each incoming call against this description and refuses an unknown method or wrong
// argument types before the handler runs, so a client with a wrong signature fails its capture.
constexpr const char* screenShotXml =
    "<node><interface name='org.kde.KWin.ScreenShot2'>"
    "<method name='CaptureWindow'><arg type='s' direction='in'/><arg type='a{sv}' direction='in'/>"
    "<arg type='h' direction='in'/><arg type='a{sv}' direction='out'/></method>"
    "<method name='CaptureArea'><arg type='i' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='in'/><arg type='u' direction='in'/><arg type='a{sv}' direction='in'/>"
    "<arg type='h' direction='in'/><arg type='a{sv}' direction='out'/></method>"
    "<method name='CaptureScreen'><arg type='s' direction='in'/><arg type='a{sv}' direction='in'/>"
    "<arg type='h' direction='in'/><arg type='a{sv}' direction='out'/></method>"
    "</interface></node>";

// What the stand-in answers the next call with.
struct Answer {
  // image answers first and writes afterwards, imageBeforeReply starts writing before it answers,
  // shortImage writes half the bytes and closes, and cancelled returns a D-Bus error with no bytes
  // at all.
  enum class Kind { image, imageBeforeReply, shortImage, cancelled } kind = Kind::image;
  // Three pixels of 4 bytes need 12, so a stride of 16 leaves 4 bytes of padding in each row and
  // makes the whole image 32 bytes.
  std::uint32_t width = 3, height = 2, stride = 16, format = 5;
  double scale = 1;
};

// The image the stand-in writes: pixel (x, y) of channel c (in memory order) is x*40 + y*7 + c.
std::vector<std::uint8_t> imageBytes(const Answer& a) {
  // The padding keeps 0xEE, so a reader that took rows as tightly packed would return wrong
  // pixels. Pixel (1, 1), channel 2, lies at 16 + 4 + 2 = 22 and holds 40 + 7 + 2 = 49.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(a.stride) * a.height, 0xEE);
  for (std::uint32_t y = 0; y < a.height; ++y) {
    for (std::uint32_t x = 0; x < a.width; ++x) {
      for (std::uint32_t c = 0; c < 4; ++c) bytes[y * a.stride + x * 4 + c] = std::uint8_t(x * 40 + y * 7 + c);
    }
  }
  return bytes;
}

// Serves the calls on a thread of its own with its own GLib loop, because the client blocks the
// test's thread while it captures. The public fields have no lock: a test sets next before a
// capture and reads the recorded call after it has returned.
class StandInScreenShot {
 public:
  explicit StandInScreenShot(const std::string& address) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    std::promise<void> ready;
    // address and ready are captured by reference; the constructor keeps them alive by waiting for
    // ready, and the thread does not use them after that.
    thread_ = std::thread([this, &address, &ready] {
      // Must come before the registration: GDBus delivers an object's calls to the context that
      // was the thread's default when the object was registered.
      g_main_context_push_thread_default(context_);
      connection_ = g_dbus_connection_new_for_address_sync(
          address.c_str(),
          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      node_ = g_dbus_node_info_new_for_xml(screenShotXml, nullptr);
      static const GDBusInterfaceVTable vtable = {
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
             GDBusMethodInvocation* invocation, gpointer data) {
            static_cast<StandInScreenShot*>(data)->call(method, parameters, invocation);
          },
          nullptr, nullptr, {}};
      // The object is registered before the name is requested, so a client that finds the name
      // also finds the object.
      g_dbus_connection_register_object(connection_, "/org/kde/KWin/ScreenShot2", node_->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      GVariant* owned = g_dbus_connection_call_sync(
          connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.kde.KWin", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
      if (owned) g_variant_unref(owned);
      // The loop need not be running yet: a call that arrives now waits in the context until it
      // does.
      ready.set_value();
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
    ready.get_future().wait();
  }
  // The service thread is joined first, so call() can no longer add to writers_ while the vector
  // is walked. Each writer must then be joined, as destroying a joinable std::thread ends the
  // process. The GLib objects go last, once no thread uses them.
  ~StandInScreenShot() {
    g_main_loop_quit(loop_);
    thread_.join();
    for (auto& writer : writers_) writer.join();
    if (connection_) g_object_unref(connection_);
    g_dbus_node_info_unref(node_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  // Stays in force until a test replaces it; it is not reset after a call.
  Answer next;
  // The last call: its method, its arguments before the options (as text) and its options.
  std::string method, arguments;
  std::map<std::string, bool> options;

 private:
  // Runs on the service thread. It records the call completely before it replies, so the record is
  // ready by the time the client's capture returns.
  void call(const std::string& name, GVariant* parameters, GDBusMethodInvocation* invocation) {
    method = name;
    const gsize count = g_variant_n_children(parameters);
    arguments.clear();
    // The last two arguments are the options and the pipe handle, so the loop stops before them:
    // CaptureArea has six and prints four, CaptureWindow has three and prints one.
    for (gsize i = 0; i + 2 < count; ++i) {
      GVariant* child = g_variant_get_child_value(parameters, i);
      // FALSE leaves out type annotations, so an unsigned 300 prints as "300"; strings keep their
      // quotes, which is why the expected text has them.
      gchar* text = g_variant_print(child, FALSE);
      arguments += (arguments.empty() ? "" : " ") + std::string(text);
      g_free(text);
      g_variant_unref(child);
    }
    GVariant* given = g_variant_get_child_value(parameters, count - 2);
    options.clear();
    GVariantIter iter;
    g_variant_iter_init(&iter, given);
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    // The key is borrowed from the dictionary and copied by the map, but the value is a new
    // reference on each turn and has to be released.
    while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
      if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) options[key] = g_variant_get_boolean(value);
      g_variant_unref(value);
    }
    g_variant_unref(given);
    std::int32_t index = 0;
    // A D-Bus handle is an index into the descriptors sent with the message, not a descriptor
    // itself.
    g_variant_get_child(parameters, count - 1, "h", &index);
    GUnixFDList* fds = g_dbus_message_get_unix_fd_list(g_dbus_method_invocation_get_message(invocation));
    // g_unix_fd_list_get returns a duplicate, which this side must close: the reader sees the end
    // of the image only when every copy of the write end is closed.
    const int fd = fds ? g_unix_fd_list_get(fds, index, nullptr) : -1;

    const Answer answer = next;
    if (answer.kind == Answer::Kind::cancelled) {
      if (fd >= 0) ::close(fd);
      // Returning an error or a value also gives up the invocation, so each path through this
      // method replies exactly once.
      g_dbus_method_invocation_return_dbus_error(invocation, "org.kde.KWin.ScreenShot2.Error.Cancelled",
                                                 "Screenshot got cancelled");
      return;
    }
    std::vector<std::uint8_t> bytes = imageBytes(answer);
    // Of the default 32 bytes 16 are sent, one padded row of two; the pipe then closes although
    // the reply promised the full height.
    if (answer.kind == Answer::Kind::shortImage) bytes.resize(bytes.size() / 2);
    // Captures by value, since it runs on another thread and may outlast this call.
    auto write = [fd, bytes] {
      std::size_t done = 0;
      while (done < bytes.size()) {
        // A write to a full pipe blocks until the client reads, and may take only part of what it
        // is given, so the loop carries on from done.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::close(fd);
    };
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&results, "{sv}", "type", g_variant_new_string("raw"));
    g_variant_builder_add(&results, "{sv}", "width", g_variant_new_uint32(answer.width));
    g_variant_builder_add(&results, "{sv}", "height", g_variant_new_uint32(answer.height));
    g_variant_builder_add(&results, "{sv}", "stride", g_variant_new_uint32(answer.stride));
    g_variant_builder_add(&results, "{sv}", "format", g_variant_new_uint32(answer.format));
    g_variant_builder_add(&results, "{sv}", "scale", g_variant_new_double(answer.scale));
    if (answer.kind == Answer::Kind::imageBeforeReply) {
      // Written whole before the answer: only a reader already reading takes it.
      writers_.emplace_back(write);
      // Gives the writer a head start. An image larger than the pipe then stalls in write until
      // the client reads, even though no answer has reached it yet.
      std::this_thread::sleep_for(100ms);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{sv})", &results));
    } else {
      // The writer starts only after the reply is handed over, so the client can hold the answer
      // while the pipe is still empty and must read on to the end.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{sv})", &results));
      writers_.emplace_back(write);
    }
  }

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  std::thread thread_;
  std::vector<std::thread> writers_;
};

class KWinScreenShotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side from sharing a socket.
    folder = std::filesystem::temp_directory_path() / ("orvane-kwin-screenshot-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    ChildProcess::Options options;
    options.argv = {"dbus-daemon", "--session", "--nofork", "--print-address=1",
                    "--address=unix:path=" + (folder / "bus").string()};
    // The daemon prints its address to descriptor 1, so its output has to be captured for readLine
    // below to get it.
    options.captureStdout = true;
    auto started = ChildProcess::start(options);
    ASSERT_TRUE(started) << started.error();
    daemon = std::move(*started);
    auto line = daemon.readLine(5s);
    ASSERT_TRUE(line) << "the private bus never said its address";
    // Returns only after its name request has been answered, so the client made next does not call
    // too early.
    kwin = std::make_unique<StandInScreenShot>(*line);
    client = std::make_unique<KWinScreenShot>(*line);
  }
  void TearDown() override {
    // Takes things down in the reverse order of SetUp: the client, the service it calls, then the
    // bus under both. After a SetUp that stopped early the pointers are still null and reset does
    // nothing.
    client.reset();
    kwin.reset();
    daemon.stop();
    std::error_code ignored;
    // The overload with an error code does not throw for a file system error, so a leftover folder
    // does not fail a test.
    std::filesystem::remove_all(folder, ignored);
  }

  std::filesystem::path folder;
  ChildProcess daemon;
  std::unique_ptr<StandInScreenShot> kwin;
  std::unique_ptr<KWinScreenShot> client;
};

// Every call sends what it is asked to capture, the window's own pixels
// without the pointer at the screen's own resolution, and reads the image.
TEST_F(KWinScreenShotTest, EachCaptureSendsItsTargetAndOptionsAndReadsTheImage) {
  struct Case {
    std::function<std::expected<KWinShot, KWinShotError>()> capture;
    std::string method, arguments;
  };
  const std::vector<Case> cases = {
      {[&] { return client->captureWindow("{0a1b-2c3d}"); }, "CaptureWindow", "'{0a1b-2c3d}'"},
      {[&] { return client->captureArea(Rect{{10, 20}, {300, 200}}); }, "CaptureArea", "10 20 300 200"},
      {[&] { return client->captureScreen("Virtual-0"); }, "CaptureScreen", "'Virtual-0'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    auto shot = c.capture();
    ASSERT_TRUE(shot) << shot.error().name << ": " << shot.error().message;
    EXPECT_EQ(kwin->method, c.method);
    EXPECT_EQ(kwin->arguments, c.arguments);
    // Comparing the whole map also catches an extra boolean option, not just a missing or wrong
    // one.
    EXPECT_EQ(kwin->options, (std::map<std::string, bool>{
                                 {"include-cursor", false}, {"include-decoration", false}, {"native-resolution", true}}));
    EXPECT_EQ(shot->rows.width, 3);
    EXPECT_EQ(shot->rows.height, 2);
  }
}

// The pixels come out in their colours whatever the format's byte order,
// past the padding of each row, with the image's scale.
TEST_F(KWinScreenShotTest, ReadsPixelsInTheFormatKWinNames) {
  struct Case {
    std::uint32_t format;
    // True when the bytes in memory run blue, green, red; the fourth byte is then expected to come
    // out as 0xFF whatever was written.
    bool bgr;
  };
  for (const Case c : {Case{5, true}, Case{6, true}, Case{4, true}, Case{17, false}}) {
    SCOPED_TRACE(c.format);
    kwin->next = Answer{.format = c.format, .scale = 2};
    auto shot = client->captureWindow("{w}");
    ASSERT_TRUE(shot) << shot.error().message;
    EXPECT_EQ(shot->scale, 2);
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 3; ++x) {
        // For pixel (2, 1) the base is 87 and memory holds 87, 88, 89, 90: the blue-first formats
        // must give 89, 88, 87, 255, the other one 87, 88, 89, 90.
        const std::uint8_t base = std::uint8_t(x * 40 + y * 7);
        const auto p = shot->rows.rgba(x, y);
        if (c.bgr) {
          EXPECT_EQ(p, (std::array<std::uint8_t, 4>{std::uint8_t(base + 2), std::uint8_t(base + 1), base, 0xFF}));
        } else {
          EXPECT_EQ(p, (std::array<std::uint8_t, 4>{base, std::uint8_t(base + 1), std::uint8_t(base + 2),
                                                    std::uint8_t(base + 3)}));
        }
      }
    }
  }
}

// A screen-sized image written before the answer fills the pipe many times:
// the client reads while it waits.
TEST_F(KWinScreenShotTest, ReadsAnImageLargerThanThePipeWrittenBeforeTheAnswer) {
  // These rows have no padding and come to 5,184,000 bytes, about 79 times the usual 64 KiB of a
  // Linux pipe.
  kwin->next = Answer{.kind = Answer::Kind::imageBeforeReply, .width = 1440, .height = 900, .stride = 1440 * 4};
  auto shot = client->captureScreen("Virtual-0");
  ASSERT_TRUE(shot) << shot.error().message;
  EXPECT_EQ(shot->bytes->size(), 1440u * 900u * 4u);
  // The last pixel shows that the end of the image arrived. Blue is the first byte in memory here,
  // so the value is 57560 + 6293 = 63853, which wraps to 109.
  EXPECT_EQ(shot->rows.rgba(1439, 899)[2], std::uint8_t(1439 * 40 + 899 * 7));
}

// KWin's refusals and broken images come back as errors, not images.
TEST_F(KWinScreenShotTest, RefusalsAndShortImagesAreErrors) {
  kwin->next = Answer{.kind = Answer::Kind::cancelled};
  auto cancelled = client->captureWindow("{w}");
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().name, "org.kde.KWin.ScreenShot2.Error.Cancelled");
  EXPECT_EQ(cancelled.error().message, "Screenshot got cancelled");

  kwin->next = Answer{.kind = Answer::Kind::shortImage};
  auto cut = client->captureWindow("{w}");
  ASSERT_FALSE(cut);
  // No D-Bus error was involved, so the name is empty; that tells a broken image from a refusal by
  // KWin.
  EXPECT_EQ(cut.error().name, "");

  kwin->next = Answer{.format = 13};  // RGB16: not read
  EXPECT_FALSE(client->captureWindow("{w}"));

  // And the next good one still works on the same connection.
  kwin->next = Answer{};
  EXPECT_TRUE(client->captureWindow("{w}"));
}

// Needs no fixture, as nothing listens at this address. Constructing the client must still
// succeed: the failure comes back as the result of the capture.
TEST(KWinScreenShotWithoutKWinTest, FailsWithoutTheService) {
  KWinScreenShot client("unix:path=/nonexistent/orvane-bus");
  auto shot = client.captureScreen("Virtual-0");
  ASSERT_FALSE(shot);
  EXPECT_NE(shot.error().message.find("cannot reach the bus"), std::string::npos);
}

}  // namespace
}  // namespace orvane
