// Window search through the assembled runtime on a desktop of 30 windows of
// real programs, on a private Xvfb (1920×1080, openbox): six each of an
// editor (mousepad), a browser (chromium), a PDF viewer (mupdf), a file
// manager (pcmanfm) and a spreadsheet (gnumeric), cascaded so that they
// overlap, each showing its own document. One command:
//   build/bench/WindowSearchDesktopBench
// prints, each beside the load average:
// - the first search of a fresh runtime, engines loaded on the way, against
//   the recognition-only floor: every window captured and its text read on
//   as many fresh engines as the analysis is wide, nothing embedded (goal
//   ≤ 1.3×), and the CPU time of both, which the machine's load spoils
//   less: once cold, the process's first, as the app's first search after
//   a build, which reads the matching rule's reference vectors the build
//   made (or embeds them, where it made none for this model), and once
//   warm, a fresh runtime with no other left in the process, which reads
//   the vectors the cold one read or kept;
// - typed for a second, then Enter: warm() as the query box opens, the
//   search a second later, from Enter and from the box's opening;
// - a search after one window redrew (a file appeared in a file manager's
//   folder), past the captures' time to live (goal ≤ 150 ms);
// - a search with nothing changed, past the time to live (every window
//   known undrawn) and within it (goal ≤ 50 ms);
// - this process's resident memory after its first runtime's first search,
//   and its peak so far (goal ≤ 250 MB).
// A program that is not installed skips the whole run with a message
// (scripts/setup-deps installs them). The runtime's own log lines go to
// standard error. The kept vectors go to a private cache folder, removed
// at the end, so a run neither reads nor leaves the user's.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "OrvaneApp/Backend/DesktopBackend.h"
#include "OrvaneKit/WindowSearch/ConcurrentMap.h"
#include "OrvanePlatform/MiniLM/MiniLMEncoder.h"
#include "OrvanePlatform/Tesseract/TesseractTextRecognizer.h"
#include "OrvanePlatform/X11/X11WindowCapturer.h"
#include "OrvanePlatform/X11/XDisplay.h"
#include "OrvaneKit/Support/ProcessHeap.h"
#include "OrvaneKit/WindowSearch/ReferenceVectorFile.h"
#include "OrvaneSearch/Assembly/WindowSearchAssembly.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/X11TestSupport.h"
#include "tests/support/XvfbDisplay.h"

namespace {

using namespace orvane;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int perProgram = 6;
const char* const kPrograms[] = {"mousepad", "chromium", "mupdf", "pcmanfm", "gnumeric"};

double msSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

double loadAverage() {
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  return load[0];
}

// The CPU time this process has used so far, all its threads, in ms: what a
// stage costs whatever else the machine runs.
double processCpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// This process's resident memory and its peak, in MB.
std::pair<double, double> residentMB() {
  std::ifstream status("/proc/self/status");
  double now = 0, peak = 0;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) now = std::atof(line.c_str() + 6) / 1024;
    if (line.starts_with("VmHWM:")) peak = std::atof(line.c_str() + 6) / 1024;
  }
  return {now, peak};
}

bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/bin:/bin";
  for (std::size_t from = 0; from <= folders.size();) {
    const std::size_t end = std::min(folders.find(':', from), folders.size());
    std::error_code error;
    if (fs::exists(fs::path(folders.substr(from, end - from)) / program, error)) return true;
    from = end + 1;
  }
  return false;
}

// The documents, one topic per window.
struct Topic {
  const char* title;
  std::vector<const char*> lines;
};

const Topic kTexts[] = {
    {"shopping-list.txt", {"Shopping list for Saturday", "oat milk, eggs, sourdough bread", "tomatoes and basil for the sauce", "batteries for the smoke alarm"}},
    {"trip-packing.txt", {"Packing for the mountain trip", "hiking boots, rain jacket, wool socks", "headlamp and spare batteries", "train leaves at 07:40 from platform 3"}},
    {"meeting-notes.txt", {"Team meeting, Tuesday", "release moved to the end of the month", "Ana reviews the migration plan", "next retro on Friday afternoon"}},
    {"recipe.txt", {"Lentil soup for four", "two onions, three carrots, red lentils", "simmer forty minutes with cumin", "serve with lemon and parsley"}},
    {"novel-draft.txt", {"Chapter two", "The lighthouse keeper counted the ships", "every evening the fog came in from the bay", "nobody had written to him in years"}},
    {"todo.txt", {"Things to do this week", "renew the car insurance", "book the dentist appointment", "return the library books"}},
};
const Topic kPages[] = {
    {"Account statement", {"Current account statement", "Opening balance 2,431.18 EUR", "Rent transfer -950.00 EUR", "Salary +3,120.00 EUR"}},
    {"Your basket", {"Shopping basket", "Wireless headphones 79.99", "USB-C charger 24.50", "Proceed to checkout"}},
    {"City council votes on new tram line", {"City council votes on new tram line", "The line will connect the harbour with the university", "Construction is planned to start next spring"}},
    {"Calendar - December", {"December calendar", "Mon 14 dentist 09:30", "Wed 16 project review", "Sat 19 concert with friends"}},
    {"Inbox - Mail", {"Inbox", "Landlord: heating repair on Thursday", "Airline: your booking confirmation", "Newsletter: winter gardening tips"}},
    {"Weather forecast", {"Weather for the week", "Monday light rain 6 degrees", "Tuesday sunny spells 8 degrees", "Wednesday strong winds"}},
};
const Topic kPdfs[] = {
    {"thermodynamics.pdf", {"Lecture notes: thermodynamics", "Week 3 - entropy and the second law", "Heat flows from hot to cold bodies."}},
    {"tax-guide.pdf", {"Guide to the annual tax return", "Deductions for working from home", "Deadline: 31 July"}},
    {"router-manual.pdf", {"Wireless router user manual", "Resetting the device to factory settings", "Hold the reset button for ten seconds."}},
    {"rental-contract.pdf", {"Residential rental contract", "Monthly rent is due on the first day", "Notice period of three months"}},
    {"invoice-2041.pdf", {"Invoice number 2041", "Consulting services, November", "Total amount due 1,800.00 EUR"}},
    {"train-timetable.pdf", {"Regional train timetable", "Departures to the coast every hour", "Weekend service starts at 08:00"}},
};
const Topic kFolders[] = {
    {"Holiday photos", {"beach-sunset.jpg", "harbour-boats.jpg", "old-town-square.jpg", "mountain-view.jpg"}},
    {"Tax documents", {"payslips-2026.pdf", "donation-receipts.pdf", "tax-return-draft.ods"}},
    {"Music", {"jazz-standards.flac", "piano-sonatas.flac", "road-trip-mix.m3u"}},
    {"Projects", {"garden-shed-plan.svg", "kitchen-budget.ods", "bike-repair-notes.txt"}},
    {"Downloads", {"printer-driver.deb", "conference-slides.pdf", "map-of-the-park.png"}},
    {"Recipes", {"bread-dough.txt", "curry-paste.txt", "plum-cake.txt"}},
};
const Topic kSheets[] = {
    {"household-budget.csv", {"Month,Rent,Food,Transport", "January,950,410,85", "February,950,395,85", "March,950,430,92"}},
    {"running-log.csv", {"Date,Distance km,Time min", "2026-12-01,5.2,29", "2026-12-03,8.0,47", "2026-12-06,10.1,61"}},
    {"book-list.csv", {"Title,Author,Read", "The Hobbit,Tolkien,yes", "Dune,Herbert,no", "Emma,Austen,yes"}},
    {"electricity-meter.csv", {"Reading date,kWh", "2026-09-30,18230", "2026-10-31,18495", "2026-11-30,18802"}},
    {"class-grades.csv", {"Student,Maths,Physics,History", "Lena,1.7,2.0,1.3", "Tom,2.3,1.7,2.7"}},
    {"plant-watering.csv", {"Plant,Every days,Last watered", "Fern,3,2026-12-14", "Cactus,21,2026-12-01", "Orchid,7,2026-12-10"}},
};

std::string pdfOf(const Topic& topic) {
  std::string content = "BT /F1 15 Tf 60 720 Td 22 TL";
  for (const char* line : topic.lines) content += fmt::format(" ({}) '", line);
  content += " ET";
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
      fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
  }
  const std::size_t xref = out.size();
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  for (std::size_t offset : offsets) out += fmt::format("{:010d} 00000 n \n", offset);
  out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
  return out;
}

struct Desktop {
  std::unique_ptr<test::XvfbDisplay> display;
  std::vector<test::ChildProcess> programs;
  fs::path folder;
  std::vector<fs::path> fileManagerFolders;
  ~Desktop() {
    programs.clear();
    if (!folder.empty()) fs::remove_all(folder);
  }
};

std::vector<std::uint32_t> clientWindows(Display* x) {
  const Atom clientList = XInternAtom(x, "_NET_CLIENT_LIST", False);
  std::vector<std::uint32_t> out;
  if (auto clients = readLongProperty(x, DefaultRootWindow(x), clientList, XA_WINDOW)) {
    for (long id : *clients) out.push_back(static_cast<std::uint32_t>(id));
  }
  return out;
}

std::unique_ptr<Desktop> startDesktop() {
  test::XvfbDisplay::Options options;
  options.width = 1920;
  options.height = 1080;
  options.windowManager = test::XvfbDisplay::WindowManager::openbox;
  auto display = test::XvfbDisplay::start(options);
  if (!display) {
    std::fprintf(stderr, "Xvfb did not start: %s\n", display.error().c_str());
    return nullptr;
  }
  auto desktop = std::make_unique<Desktop>();
  desktop->display = std::move(*display);
  desktop->folder = fs::temp_directory_path() / fmt::format("wsdesktop-{}", getpid());
  const fs::path home = desktop->folder / "home";
  fs::create_directories(home);
  const std::vector<std::pair<std::string, std::optional<std::string>>> environment = {
      {"DISPLAY", desktop->display->name()},
      {"HOME", home.string()},
      {"XDG_CONFIG_HOME", (home / ".config").string()},
      {"XDG_DATA_HOME", (home / ".local/share").string()},
      {"XDG_CACHE_HOME", (home / ".cache").string()},
      {"NO_AT_BRIDGE", "1"},
      {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
  };
  auto launch = [&](std::vector<std::string> argv) {
    if (auto child = test::ChildProcess::start(argv, environment)) desktop->programs.push_back(std::move(*child));
  };
  const fs::path docs = desktop->folder / "docs";
  fs::create_directories(docs);
  for (const Topic& topic : kTexts) {
    std::ofstream file(docs / topic.title);
    for (const char* line : topic.lines) file << line << "\n";
    launch({"mousepad", "--opening-mode=window", (docs / topic.title).string()});
  }
  std::vector<std::string> browser = {"chromium",
                                      fmt::format("--user-data-dir={}", (desktop->folder / "browser").string()),
                                      "--disable-gpu",
                                      "--disable-quic",
                                      "--no-first-run",
                                      "--disable-background-networking",
                                      "--disable-component-update",
                                      "--disable-sync",
                                      "--no-default-browser-check"};
  if (geteuid() == 0) browser.push_back("--no-sandbox");
  int page = 0;
  for (const Topic& topic : kPages) {
    const fs::path path = docs / fmt::format("page-{}.html", page++);
    std::ofstream file(path);
    file << "<html><head><title>" << topic.title << "</title></head><body style='font-family:sans-serif'>";
    file << "<h1>" << topic.lines[0] << "</h1>";
    for (std::size_t i = 1; i < topic.lines.size(); ++i) file << "<p>" << topic.lines[i] << "</p>";
    file << "</body></html>";
    file.close();
    std::vector<std::string> argv = browser;
    argv.push_back("--new-window");
    argv.push_back("file://" + path.string());
    launch(argv);
    // The first instance takes the later ones' windows; it must be up first.
    if (page == 1) std::this_thread::sleep_for(3s);
  }
  for (const Topic& topic : kPdfs) {
    std::ofstream(docs / topic.title) << pdfOf(topic);
    launch({"mupdf", "-r", "80", (docs / topic.title).string()});
  }
  bool firstFolder = true;
  for (const Topic& topic : kFolders) {
    const fs::path shown = docs / topic.title;
    fs::create_directories(shown);
    for (const char* name : topic.lines) std::ofstream(shown / name) << "\n";
    desktop->fileManagerFolders.push_back(shown);
    launch({"pcmanfm", "-n", shown.string()});
    if (firstFolder) std::this_thread::sleep_for(2s);
    firstFolder = false;
  }
  for (const Topic& topic : kSheets) {
    std::ofstream file(docs / topic.title);
    for (const char* line : topic.lines) file << line << "\n";
    file.close();
    launch({"gnumeric", (docs / topic.title).string()});
  }
  auto x = desktop->display->connect();
  const int wanted = perProgram * 5;
  test::waitUntil(x.get(), 90s, [&] { return static_cast<int>(clientWindows(x.get()).size()) >= wanted; });
  const std::vector<std::uint32_t> clients = clientWindows(x.get());
  if (static_cast<int>(clients.size()) < wanted) {
    std::fprintf(stderr, "only %zu of %d windows appeared:\n", clients.size(), wanted);
    for (std::uint32_t client : clients) {
      char* name = nullptr;
      XFetchName(x.get(), client, &name);
      std::fprintf(stderr, "  %s\n", name ? name : "?");
      if (name) XFree(name);
    }
    return nullptr;
  }
  // Cascaded over the screen in six columns, each window overlapping its
  // neighbours, as on a busy desktop.
  for (std::size_t i = 0; i < clients.size(); ++i) {
    const int column = static_cast<int>(i % 6), row = static_cast<int>(i / 6);
    XMoveResizeWindow(x.get(), clients[i], 10 + column * 300 + row * 20, 10 + row * 200, 560, 420);
  }
  XSync(x.get(), False);
  // Let every program draw its document at its new size.
  std::this_thread::sleep_for(5s);
  return desktop;
}

WindowSearchConfiguration section() {
  WindowSearchConfiguration c;
  c.enabled = true;
  c.observability = ObservabilityTier::silent;
  c.captureOnSearch = true;
  return c;
}

std::shared_ptr<WindowSearchRuntime> freshRuntime() {
  return WindowSearchAssembly::makeRuntime(section(), noInferenceTransport(), DesktopBackend::x11Services());
}

// Every window captured and its text read, on `width` fresh engines, from
// nothing: what reading the desktop costs without the search's own work.
double recognitionFloor(const std::vector<WindowIndexEntry>& entries, int width) {
  const auto start = Clock::now();
  TesseractTextRecognizer::Options options;
  options.maxEngines = width;
  TesseractTextRecognizer recognizer(options);
  X11WindowCapturer capturer(section().captureScale);
  std::vector<WindowInfo> windows;
  for (const auto& entry : entries) windows.push_back(entry.ref);
  std::thread preparing([&] { recognizer.prepare({}); });
  concurrentMap(
      windows, width,
      [&](const WindowInfo& window, std::stop_token stop) {
        auto image = capturer.snapshot(window, stop);
        return image ? recognizer.recognizeText(*image, stop).size() : 0;
      },
      {});
  preparing.join();
  return msSince(start);
}

// Reads the recogniser's and the embedder's model files once.
void warmPageCache() {
  std::vector<fs::path> files;
  std::error_code error;
  for (const auto& version : fs::directory_iterator("/usr/share/tesseract-ocr", error)) {
    files.push_back(version.path() / "tessdata" / "eng.traineddata");
  }
  if (const auto folder = MiniLMEncoder::locate(MiniLMEncoder::defaultLocations())) {
    for (const auto& file : fs::directory_iterator(*folder, error)) files.push_back(file.path());
  }
  std::vector<char> buffer(1 << 20);
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()))) {
    }
  }
}

}  // namespace

int main() {
  // As the app's own process is set up.
  ProcessHeap::keepLargeBlocksInHeap();
  for (const char* program : kPrograms) {
    if (!onPath(program)) {
      std::printf("WindowSearchDesktopBench skipped: %s is not installed (scripts/setup-deps installs it)\n", program);
      return 0;
    }
  }
  auto desktop = startDesktop();
  if (!desktop) return 1;
  char cachePattern[] = "/tmp/orvane-bench-cache-XXXXXX";
  if (!::mkdtemp(cachePattern)) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path cache = cachePattern;
  setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  const fs::path kept = ReferenceVectorFile(*ReferenceVectorFile::defaultFolder()).path();
  setenv("DISPLAY", desktop->display->name().c_str(), 1);
  const std::string query = "tax return deductions";
  const int width = std::max(1, static_cast<int>(std::thread::hardware_concurrency()) - 1);

  // The model files in the page cache, as after an earlier search, without
  // loading anything into this process: the runtime below is its first, as
  // the app's is.
  warmPageCache();

  const bool builtFile = fs::exists(ReferenceVectorFile(WindowSearchAssembly::builtReferenceFolder()).path());
  auto runtime = freshRuntime();
  auto start = Clock::now();
  double cpuBefore = processCpuMs();
  runtime->start();
  const auto hits = runtime->search(query);
  const double first = msSince(start);
  const double firstCpu = processCpuMs() - cpuBefore;
  const double firstLoad = loadAverage();
  runtime->waitUntilIdle();
  const auto [resident, peak] = residentMB();
  const double memoryLoad = loadAverage();
  malloc_trim(0);
  const double trimmed = residentMB().first;
  const std::vector<WindowIndexEntry> entries = runtime->indexEntries();
  std::map<std::string, std::pair<int, std::size_t>> readPerApp;  // windows with text, characters
  for (const auto& entry : entries) {
    auto& [windows, characters] = readPerApp[entry.ref.appName];
    windows += entry.ocrText.empty() ? 0 : 1;
    characters += entry.ocrText.size();
  }

  // Past the captures' time to live: nothing changed, every window is known
  // undrawn; within it, nothing is captured at all.
  std::this_thread::sleep_for(WindowSearchRuntime::captureTimeToLive + 1s);
  start = Clock::now();
  runtime->search(query);
  const double unchanged = msSince(start);
  const double unchangedLoad = loadAverage();
  start = Clock::now();
  runtime->search(query);
  const double withinLife = msSince(start);

  // One window redraws: a file appears in a file manager's folder.
  std::this_thread::sleep_for(WindowSearchRuntime::captureTimeToLive + 1s);
  std::ofstream(desktop->fileManagerFolders[1] / "insurance-letter.pdf") << "\n";
  std::this_thread::sleep_for(1500ms);
  start = Clock::now();
  const auto redrawnHits = runtime->search("insurance letter");
  const double redrawn = msSince(start);
  const double redrawnLoad = loadAverage();
  bool redrawnRead = false;
  StageMetrics redrawnStages;
  for (const auto& entry : runtime->indexEntries()) {
    if (entry.ocrText.find("insurance-") == std::string::npos) continue;
    redrawnRead = true;
    if (entry.metrics) redrawnStages = *entry.metrics;
  }
  runtime->stop();
  runtime->waitUntilIdle();

  cpuBefore = processCpuMs();
  const double floor = recognitionFloor(entries, width);
  const double floorCpu = processCpuMs() - cpuBefore;
  const double floorLoad = loadAverage();

  // Warm: the first search of a fresh runtime, alone in the process as in a
  // new one (the models its predecessor mapped are let go), with the file
  // the cold search kept. Left unchanged, it was read rather than made again.
  runtime.reset();
  std::error_code error;
  const bool keptFile = fs::exists(kept, error);
  const auto keptTime = fs::last_write_time(kept, error);
  double warm = 0, warmCpu = 0, warmLoad = 0;
  {
    auto fresh = freshRuntime();
    start = Clock::now();
    cpuBefore = processCpuMs();
    fresh->start();
    fresh->search(query);
    warm = msSince(start);
    warmCpu = processCpuMs() - cpuBefore;
    warmLoad = loadAverage();
    fresh->stop();
    fresh->waitUntilIdle();
  }
  const bool keptRead = keptFile && fs::last_write_time(kept, error) == keptTime && !error;

  // Typed for a second, then Enter, on a fresh runtime.
  double typedFromEnter = 0, typedFromOpen = 0, typedLoad = 0;
  {
    auto typed = freshRuntime();
    typed->start();
    const auto opened = Clock::now();
    typed->warm();
    std::this_thread::sleep_for(1s);
    const auto enter = Clock::now();
    typed->search(query);
    typedFromEnter = msSince(enter);
    typedFromOpen = msSince(opened);
    typedLoad = loadAverage();
    typed->stop();
    typed->waitUntilIdle();
  }

  std::printf("%zu windows of %zu programs, analysis width %d\n", entries.size(), std::size(kPrograms), width);
  for (const auto& [app, read] : readPerApp) {
    std::printf("  %-12s %d windows with text, %zu characters read\n", app.c_str(), read.first, read.second);
  }
  std::printf("  first search, cold:      %8.1f ms   floor %8.1f ms   ratio %.2f   goal ≤ 1.30   (load %.1f, %.1f)\n",
              first, floor, first / std::max(1e-9, floor), firstLoad, floorLoad);
  std::printf("    CPU time:                %8.1f ms   floor %8.1f ms   ratio %.2f\n", firstCpu, floorCpu,
              firstCpu / std::max(1e-9, floorCpu));
  std::printf("  first search, warm:      %8.1f ms   floor %8.1f ms   ratio %.2f   goal ≤ 1.30   (load %.1f, %.1f)\n",
              warm, floor, warm / std::max(1e-9, floor), warmLoad, floorLoad);
  std::printf("    CPU time:                %8.1f ms   floor %8.1f ms   ratio %.2f\n", warmCpu, floorCpu,
              warmCpu / std::max(1e-9, floorCpu));
  std::printf("    reference vectors: %s\n",
              keptFile   ? (keptRead ? "embedded and kept by the cold search, read by the warm one"
                                     : "embedded and kept, but made again by the warm search")
              : builtFile ? "read by both searches from those the build made"
                          : "NOT kept by the cold search");
  std::printf("  typed 1 s, then Enter:   %8.1f ms from Enter, %8.1f ms from the box opening   (load %.1f)\n",
              typedFromEnter, typedFromOpen, typedLoad);
  std::printf("  one window redrew:       %8.1f ms   goal ≤ 150 ms   the new file %s   (load %.1f)\n", redrawn,
              redrawnRead ? "was read" : "was NOT read", redrawnLoad);
  std::printf("    its capture %.1f ms, reading %.1f ms, embedding %.1f ms\n", redrawnStages.captureMs.value_or(0),
              redrawnStages.ocrMs.value_or(0), redrawnStages.embedMs.value_or(0));
  std::printf("  unchanged, past 5 s:     %8.1f ms   goal ≤ 50 ms   (load %.1f)\n", unchanged, unchangedLoad);
  std::printf("  unchanged, within 5 s:   %8.1f ms\n", withinLife);
  std::printf("  resident after a search: %8.0f MB   peak %.0f MB   goal ≤ 250 MB   (load %.1f)\n", resident, peak,
              memoryLoad);
  std::printf("    of which free heap the allocator kept: %.0f MB\n", resident - trimmed);
  std::printf("  best hit for \"%s\": %s\n", query.c_str(),
              hits.empty() ? "none" : (hits.front().entry.ref.appName + " — " + hits.front().entry.ref.title.value_or("")).c_str());
  std::printf("  best hit after the redraw: %s\n",
              redrawnHits.empty() ? "none"
                                  : (redrawnHits.front().entry.ref.appName + " — " +
                                     redrawnHits.front().entry.ref.title.value_or(""))
                                        .c_str());
  std::fflush(stdout);
  fs::remove_all(cache, error);
  return 0;
}
