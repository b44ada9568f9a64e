#include "OrvanePlatform/Image/BandedPNGEncoder.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <zlib.h>
// The library's XXH3 picks the widest vectors the processor has (AVX2 where
// there is one) when first called; an inlined copy would be built for SSE2
// only, at half the speed, and every row of every image is hashed.
#define XXH_DISPATCH_DISABLE_REPLACE
#include <xxh_x86dispatch.h>

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <random>
#include <thread>

namespace orvane {
namespace {

// What one band left behind: its deflated rows ending in a full flush
// (byte-aligned, not final), framed as an IDAT chunk's data with that chunk's
// CRC. The hashes of its rows as read are kept beside, one per row.
struct Band {
  std::vector<std::uint8_t> deflated;
  std::uint32_t adler = 1;       // of the band's filtered rows
  std::size_t filteredBytes = 0;  // their length
  std::uint32_t chunkCRC = 0;
  bool ok = false;
};

// A buffer that grows but is never cleared: each band writes all of what it
// reads back, so zeroing it, or giving its pages back, would be wasted.
struct Scratch {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t capacity = 0;

  std::uint8_t* reserve(std::size_t size) {
    if (size > capacity) {
      bytes = std::make_unique_for_overwrite<std::uint8_t[]>(size);
      capacity = size;
    }
    return bytes.get();
  }
};

// One thread's compressor and buffers, reset for each band. ISA-L's level 0
// is its fastest: on screens of smoothed text a third quicker than its level
// 1, which fits Huffman codes to each block; with the one set of codes it is
// built with, the file comes out a fifth to a half larger. Its one-shot form
// reads the rows where they lie, and a full flush ends the band on a byte
// boundary with the stream open, so the next band's blocks follow it in the
// same stream.
struct Slot {
  std::unique_ptr<isal_zstream> stream = std::make_unique<isal_zstream>();
  Scratch filtered;
  Scratch deflated;

  // Raw deflate: the zlib header and check are written around the bands.
  void begin() {
    isal_zstream& z = *stream;
    isal_deflate_stateless_init(&z);
    z.level = 0;
    z.gzip_flag = IGZIP_DEFLATE;
    z.flush = FULL_FLUSH;
    z.end_of_stream = 0;
  }
};

// B, G, R, X pixels as R, G, B, less the pixel above byte by byte when there
// is one: PNG's Up filter. Subtracting before the fourth byte is dropped gives
// the same bytes, as the shuffle only moves them. Returns the end of what was
// written.
std::uint8_t* toRGBPlain(const std::uint8_t* in, const std::uint8_t* above, int width, std::uint8_t* out) {
  for (int x = 0; x < width; ++x, in += 4, out += 3) {
    const std::uint8_t r = in[2], g = in[1], b = in[0];
    out[0] = above ? std::uint8_t(r - above[2]) : r;
    out[1] = above ? std::uint8_t(g - above[1]) : g;
    out[2] = above ? std::uint8_t(b - above[0]) : b;
    if (above) above += 4;
  }
  return out;
}

// The same four pixels at a time with one byte shuffle each. A store writes
// 16 bytes of which 12 are pixels, so it goes on only while the row has room
// for the other four; the last pixels go one by one.
__attribute__((target("ssse3"))) std::uint8_t* toRGBShuffled(const std::uint8_t* in, const std::uint8_t* above,
                                                              int width, std::uint8_t* out) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  int x = 0;
  for (; x + 6 <= width; x += 4, in += 16, out += 12) {
    __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    if (above) {
      pixels = _mm_sub_epi8(pixels, _mm_loadu_si128(reinterpret_cast<const __m128i*>(above)));
      above += 16;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(pixels, order));
  }
  return toRGBPlain(in, above, width - x, out);
}

// Eight pixels at a time: each half shuffled as above, then the two halves'
// twelve bytes joined. A store writes 32 bytes of which 24 are pixels, so it
// goes on only while the row has room for the other eight.
__attribute__((target("avx2"))) std::uint8_t* toRGBWide(const std::uint8_t* in, const std::uint8_t* above, int width,
                                                          std::uint8_t* out) {
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,  //
                                         2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  int x = 0;
  for (; x + 11 <= width; x += 8, in += 32, out += 24) {
    __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    if (above) {
      pixels = _mm256_sub_epi8(pixels, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(above)));
      above += 32;
    }
    pixels = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(pixels, order), join);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), pixels);
  }
  return toRGBShuffled(in, above, width - x, out);
}

std::uint8_t* toRGB(const std::uint8_t* in, const std::uint8_t* above, int width, std::uint8_t* out) {
  static const int widest = __builtin_cpu_supports("avx2") ? 2 : __builtin_cpu_supports("ssse3") ? 1 : 0;
  if (widest == 2) return toRGBWide(in, above, width, out);
  return widest == 1 ? toRGBShuffled(in, above, width, out) : toRGBPlain(in, above, width, out);
}

// R, G, B, A pixels as they are, or less the pixel above (Up).
std::uint8_t* toRGBA(const std::uint8_t* in, const std::uint8_t* above, std::size_t bytes, std::uint8_t* out) {
  if (!above) {
    std::memcpy(out, in, bytes);
    return out + bytes;
  }
  std::size_t i = 0;
  for (; i + 16 <= bytes; i += 16) {
    const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i up = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi8(pixels, up));
  }
  for (; i < bytes; ++i) out[i] = std::uint8_t(in[i] - above[i]);
  return out + bytes;
}

void putBE32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(std::uint8_t(value >> 24));
  out.push_back(std::uint8_t(value >> 16));
  out.push_back(std::uint8_t(value >> 8));
  out.push_back(std::uint8_t(value));
}

std::uint32_t chunkCRC(const char* type, const std::uint8_t* data, std::size_t length) {
  // The chunk CRC is gzip's: ISA-L's folds with carry-less multiplies.
  const std::uint32_t crc = crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>(type), 4);
  return length > 0 ? crc32_gzip_refl(crc, data, length) : crc;
}

void putChunk(std::vector<std::uint8_t>& out, const char* type, const std::uint8_t* data, std::size_t length,
              std::uint32_t crc) {
  putBE32(out, static_cast<std::uint32_t>(length));
  out.insert(out.end(), type, type + 4);
  if (length > 0) out.insert(out.end(), data, data + length);
  putBE32(out, crc);
}

void putChunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
  putChunk(out, type, data.data(), data.size(), chunkCRC(type, data.data(), data.size()));
}

// A few threads that take the items of one run at a time beside the caller.
// Items are taken in order and only once they can be worked on: the caller
// alone brings more in (waiting for the rows they are cut from, say), so no
// thread ever holds an item it cannot work on, and the caller waits for the
// threads only for the items they are working on as the last ones are taken.
// A thread slow to wake (a busy machine) thus delays nothing: it takes what
// is left when it runs. Every wait sleeps: a thread that looked for work
// without sleeping would hold a core the server and the other threads need,
// and on a busy machine it is they who write the image.
class WorkerPool {
public:
  using Job = std::function<void(int item, int slot)>;
  // On the caller's thread: how many items from the first can be worked on,
  // waiting until that is more than `wanted` - 1. The count when the rest
  // will never be: their jobs then find out themselves.
  using Advance = std::function<int(int wanted)>;

  explicit WorkerPool(unsigned workers) {
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this, i] { serve(int(i) + 1); });
  }
  ~WorkerPool() {
    {
      std::lock_guard hold(lock_);
      quit_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_) thread.join();
  }

  int slots() const { return int(threads_.size()) + 1; }

  // When the threads are called into a run: at once, or only once the items
  // left look to take longer than a thread takes to wake on a machine with
  // every processor taken. There a woken thread waits some milliseconds for
  // one, and the caller, once it has taken the last item, sleeps until the
  // threads' items end and waits as long again to be woken: worth it for an
  // image of many new bands, not for a few.
  enum class Call { atOnce, whenLong };

  // Runs job(item, slot) for every item in [0, count), with up to `helpers`
  // of the threads beside the caller (slot 0). Without `advance` every item
  // can be worked on from the start.
  void run(int count, const Job& job, unsigned helpers, Call when, const Advance& advance = {}) {
    using Clock = std::chrono::steady_clock;
    constexpr auto wakeUp = std::chrono::milliseconds(4);
    auto current = std::make_shared<Run>(job, count, advance ? 0 : count);
    unsigned wanted = count > 1 ? std::min(helpers, unsigned(threads_.size())) : 0;
    // Threads called at once take the items as they come in, and the caller
    // brings them in before it works on any: an item it took first would
    // leave what the server sends meanwhile unseen until it ended, the
    // threads idle, and the rows late.
    const bool bringInFirst = wanted > 0 && when == Call::atOnce;
    const auto call = [&] {
      {
        std::lock_guard hold(lock_);
        run_ = current;
        ++runs_;
        tickets_ = wanted;
      }
      if (wanted == threads_.size()) {
        wake_.notify_all();
      } else {
        for (unsigned i = 0; i < wanted; ++i) wake_.notify_one();
      }
      wanted = 0;
    };
    if (wanted > 0 && when == Call::atOnce) call();
    // The pace is taken from the first item on: the wait for it to be ready
    // (the server's answer) says nothing of how long the rest will take.
    Clock::time_point started;
    Run& run = *current;
    for (int item; (item = run.next.load(std::memory_order_relaxed)) < count;) {
      // Only this thread moves `ready` on.
      const int ready = run.ready.load(std::memory_order_relaxed);
      if (item >= ready || (bringInFirst && ready < count)) {
        run.ready.store(std::min(advance(ready + 1), count), std::memory_order_release);
        run.ready.notify_all();
        continue;
      }
      // Until the threads are called the caller has taken every item so far.
      if (wanted > 0 && item == 0) started = Clock::now();
      if (wanted > 0 && item > 1 && (Clock::now() - started) * (count - item) > wakeUp * item) call();
      if (run.next.compare_exchange_weak(item, item + 1, std::memory_order_relaxed)) finish(run, item, 0);
    }
    for (int done; (done = run.done.load(std::memory_order_acquire)) != count;) {
      run.done.wait(done, std::memory_order_acquire);
    }
  }

private:
  struct Run {
    Run(const Job& job, int count, int ready) : job(job), count(count), ready(ready) {}
    const Job& job;
    const int count;
    std::atomic<int> next{0};   // the first item not taken
    std::atomic<int> ready;     // items from the first that can be worked on; threads sleep on it
    std::atomic<int> done{0};   // the caller sleeps on it until the last item ends
  };

  static void finish(Run& run, int item, int slot) {
    run.job(item, slot);
    if (run.done.fetch_add(1, std::memory_order_acq_rel) + 1 == run.count) run.done.notify_all();
  }

  // A thread's part: the next item once it can be worked on. The caller
  // moves `ready` past every item before it takes it, so a thread asleep on
  // it is woken before the run can end.
  static void help(Run& run, int slot) {
    for (int item; (item = run.next.load(std::memory_order_relaxed)) < run.count;) {
      const int ready = run.ready.load(std::memory_order_acquire);
      if (item >= ready) {
        run.ready.wait(ready, std::memory_order_acquire);
        continue;
      }
      if (run.next.compare_exchange_weak(item, item + 1, std::memory_order_relaxed)) finish(run, item, slot);
    }
  }

  void serve(int slot) {
    std::uint64_t seenRun = 0;
    std::unique_lock hold(lock_);
    while (true) {
      wake_.wait(hold, [&] { return quit_ || (runs_ != seenRun && tickets_ > 0); });
      if (quit_) return;
      seenRun = runs_;
      --tickets_;
      std::shared_ptr<Run> current = run_;
      hold.unlock();
      // A run that ended before this thread woke has no item left, and its
      // job is not touched.
      help(*current, slot);
      current.reset();
      hold.lock();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::shared_ptr<Run> run_;  // the latest run; its items end before run() returns
  std::uint64_t runs_ = 0;     // runs posted, under lock_
  unsigned tickets_ = 0;       // threads the latest run still takes, under lock_
  bool quit_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

struct BandedPNGEncoder::State {
  State(unsigned workers, bool byLoad) : pool(workers), slots(std::size_t(pool.slots())), byLoad(byLoad) {
    std::random_device entropy;
    seed = (std::uint64_t(entropy()) << 32) | entropy();
  }

  WorkerPool pool;
  std::vector<Slot> slots;
  const bool byLoad;  // as many workers take part as helpersFor says
  std::uint64_t seed = 0;
  // Each source's previous image: its bands and what they were cut from.
  struct Previous {
    std::vector<Band> bands;
    std::vector<std::uint64_t> rowHashes;
    int width = 0, height = 0, rowsPerBand = 0;
    PixelOrder order = PixelOrder::rgba;
  };
  std::map<std::int64_t, Previous> previous;
};

BandedPNGEncoder::BandedPNGEncoder() : state_(std::make_unique<State>(defaultWorkers(), true)) {}

BandedPNGEncoder::BandedPNGEncoder(unsigned workers) : state_(std::make_unique<State>(workers, false)) {}

BandedPNGEncoder::~BandedPNGEncoder() = default;

namespace {

// Threads ready to run on the machine now (the fourth field of
// /proc/loadavg, "running/total"); 0 when it cannot be read.
int readRunnableThreads() {
  std::ifstream file("/proc/loadavg");
  double one = 0, five = 0, fifteen = 0;
  int running = 0;
  char slash = 0;
  if (!(file >> one >> five >> fifteen >> running >> slash) || slash != '/') return 0;
  return running;
}

// The same, read at most every 100 ms: images come faster than the
// machine's load changes.
int runnableThreads() {
  static std::mutex lock;
  static std::chrono::steady_clock::time_point readAt;
  static int last = 0;
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard hold(lock);
  if (readAt == std::chrono::steady_clock::time_point{} || now - readAt >= std::chrono::milliseconds(100)) {
    last = readRunnableThreads();
    readAt = now;
  }
  return last;
}

}  // namespace

namespace {

// Whether at least half the processors are free, or the count is unknown.
bool quiet(int runnable, unsigned processors) { return runnable <= 0 || unsigned(runnable) * 2 <= processors; }

}  // namespace

unsigned BandedPNGEncoder::helpersFor(int runnable, unsigned processors, unsigned workers) {
  return quiet(runnable, processors) ? workers : std::min(workers, 2u);
}

struct BandedPNGEncoder::Helpers {
  unsigned threads = 0;
  WorkerPool::Call when = WorkerPool::Call::atOnce;
};

BandedPNGEncoder::Helpers BandedPNGEncoder::helpers() const {
  const unsigned workers = unsigned(state_->pool.slots() - 1);
  if (!state_->byLoad) return {workers, WorkerPool::Call::atOnce};
  const int runnable = runnableThreads();
  const unsigned processors = std::thread::hardware_concurrency();
  return {helpersFor(runnable, processors, workers),
          quiet(runnable, processors) ? WorkerPool::Call::atOnce : WorkerPool::Call::whenLong};
}

unsigned BandedPNGEncoder::defaultWorkers() {
  const unsigned processors = std::thread::hardware_concurrency();
  return std::min(7u, processors > 1 ? processors - 1 : 0u);
}

int BandedPNGEncoder::bandRows(int width, int channels) {
  const long rowBytes = long(width) * channels + 1;
  return int(std::clamp(131072L / std::max(1L, rowBytes), 4L, 256L));
}

void BandedPNGEncoder::forget() { state_->previous.clear(); }

void BandedPNGEncoder::runParallel(int count, const std::function<void(int)>& job) {
  const Helpers help = helpers();
  state_->pool.run(count, [&](int item, int) { job(item); }, help.threads, help.when);
}

std::optional<std::vector<std::uint8_t>> BandedPNGEncoder::encode(const PixelRows& rows, Report* report,
                                                                  std::int64_t source) {
  return encode(rows, std::function<int()>{}, {}, report, source);
}

std::optional<std::vector<std::uint8_t>> BandedPNGEncoder::encode(const PixelRows& rows,
                                                                  const std::function<int()>& arrive,
                                                                  const std::function<void(int top, int end)>& prepare,
                                                                  Report* report, std::int64_t source,
                                                                  const Untouched& untouched) {
  if (!rows.isWellFormed() || rows.width > std::numeric_limits<int>::max() / 4) return std::nullopt;
  State& shared = *state_;
  State::Previous& state = shared.previous[source];
  const int channels = rows.order == PixelOrder::bgrx ? 3 : 4;
  const int perBand = bandRows(rows.width, channels);
  const int bandCount = (rows.height + perBand - 1) / perBand;
  const std::size_t rowBytes = std::size_t(rows.width) * std::size_t(channels) + 1;

  const bool comparable = state.width == rows.width && state.height == rows.height && state.order == rows.order &&
                          state.rowsPerBand == perBand && int(state.bands.size()) == bandCount &&
                          int(state.rowHashes.size()) == rows.height;
  std::vector<Band> previous;
  std::vector<std::uint64_t> previousHashes;
  if (comparable) {
    previous = std::move(state.bands);
    previousHashes = std::move(state.rowHashes);
  }
  std::vector<Band> bands(static_cast<std::size_t>(bandCount));
  std::vector<std::uint64_t> hashes(static_cast<std::size_t>(rows.height));
  std::atomic<int> reused{0};
  const std::size_t pixelBytes = std::size_t(rows.width) * 4;
  const auto hashRow = [&](int y) {
    // The padding after the pixels is never read.
    hashes[std::size_t(y)] = XXH3_64bits_withSeed_dispatch(rows.row(y), pixelBytes, shared.seed);
    return hashes[std::size_t(y)];
  };

  // Rows in so far, asked for on the caller's thread only as it comes to a
  // band whose rows are not in: it compresses the rows in while the server
  // writes the next ones, and the other threads take the bands it has let in.
  int arrived = arrive ? 0 : rows.height;
  std::atomic<bool> abandoned{false};
  WorkerPool::Advance advance;
  if (arrive) {
    advance = [&](int wanted) {
      const int until = std::min(wanted * perBand, rows.height);
      while (arrived < until) {
        const int in = arrive();
        if (in < 0) {
          // Every band is let go and finds the rows will not come.
          abandoned.store(true, std::memory_order_relaxed);
          return bandCount;
        }
        arrived = std::max(arrived, std::min(in, rows.height));
      }
      return arrived == rows.height ? bandCount : arrived / perBand;
    };
  }

  const Helpers help = helpers();
  shared.pool.run(bandCount, [&](int index, int slotIndex) {
    Band& band = bands[std::size_t(index)];
    const int top = index * perBand;
    const int end = std::min(top + perBand, rows.height);
    if (abandoned.load(std::memory_order_acquire)) return;
    if (comparable && previous[std::size_t(index)].ok && untouched && untouched(top, end)) {
      band = std::move(previous[std::size_t(index)]);
      std::copy(previousHashes.begin() + top, previousHashes.begin() + end, hashes.begin() + top);
      reused.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    if (prepare) prepare(top, end);
    // Rows are hashed until one differs from the previous image's: the band
    // is then written anew, the rows hashed so far converted while they are
    // still in cache, and the rest hashed and converted one at a time.
    int hashed = top;
    if (comparable && previous[std::size_t(index)].ok) {
      while (hashed < end && hashRow(hashed) == previousHashes[std::size_t(hashed)]) ++hashed;
      if (hashed == end) {
        band = std::move(previous[std::size_t(index)]);
        reused.fetch_add(1, std::memory_order_relaxed);
        return;
      }
      ++hashed;  // the row that differed
    }

    Slot& slot = shared.slots[std::size_t(slotIndex)];
    band.filteredBytes = rowBytes * std::size_t(end - top);
    if (band.filteredBytes > std::numeric_limits<std::uint32_t>::max() / 2) return;
    // Room for rows that do not compress (stored blocks add 5 bytes in 64 KiB).
    const std::size_t room = band.filteredBytes + band.filteredBytes / 8 + 1024;
    std::uint8_t* filtered;
    std::uint8_t* deflated;
    try {
      filtered = slot.filtered.reserve(band.filteredBytes);
      deflated = slot.deflated.reserve(room);
    } catch (const std::bad_alloc&) {
      return;
    }
    // Each row but the band's first is written less the row above (Up),
    // which turns what screens repeat from row to row into runs of zeros and
    // spares the compressor a quarter of its time on new text. The first row
    // is written as it is: its bytes then depend on the band's rows alone,
    // and a band kept from the previous image stays right whatever changed
    // above it.
    std::uint8_t* out = filtered;
    for (int y = top; y < end; ++y) {
      if (y >= hashed) hashRow(y);
      const std::uint8_t* in = rows.row(y);
      const std::uint8_t* above = y > top ? rows.row(y - 1) : nullptr;
      *out++ = above ? 2 : 0;
      out = channels == 4 ? toRGBA(in, above, pixelBytes, out) : toRGB(in, above, rows.width, out);
    }
    band.adler = isal_adler32(1, filtered, band.filteredBytes);
    slot.begin();
    isal_zstream& z = *slot.stream;
    z.next_in = filtered;
    z.avail_in = static_cast<std::uint32_t>(band.filteredBytes);
    z.next_out = deflated;
    z.avail_out = static_cast<std::uint32_t>(room);
    if (isal_deflate_stateless(&z) != COMP_OK || z.avail_in != 0) return;
    const std::size_t written = room - z.avail_out;
    try {
      band.deflated.assign(deflated, deflated + written);
    } catch (const std::bad_alloc&) {
      return;
    }
    band.chunkCRC = chunkCRC("IDAT", band.deflated.data(), band.deflated.size());
    band.ok = true;
  }, help.threads, help.when, advance);

  state.width = rows.width;
  state.height = rows.height;
  state.order = rows.order;
  state.rowsPerBand = perBand;
  for (const Band& band : bands) {
    if (!band.ok) {
      state.bands.clear();
      state.rowHashes.clear();
      return std::nullopt;
    }
  }

  std::uint32_t adler = bands.front().adler;
  std::size_t deflatedBytes = 0;
  for (std::size_t i = 0; i < bands.size(); ++i) {
    if (i > 0) adler = static_cast<std::uint32_t>(adler32_combine(adler, bands[i].adler, z_off_t(bands[i].filteredBytes)));
    deflatedBytes += bands[i].deflated.size() + 12;
  }

  std::vector<std::uint8_t> png;
  try {
    png.reserve(8 + 25 + 13 + 14 + deflatedBytes + 18 + 12);
  } catch (const std::bad_alloc&) {
    state.bands.clear();
    state.rowHashes.clear();
    return std::nullopt;
  }
  static constexpr std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  png.insert(png.end(), std::begin(signature), std::end(signature));
  std::vector<std::uint8_t> header;
  putBE32(header, std::uint32_t(rows.width));
  putBE32(header, std::uint32_t(rows.height));
  header.push_back(8);                     // bits per channel
  header.push_back(channels == 3 ? 2 : 6);  // RGB or RGBA
  header.push_back(0);                     // deflate
  header.push_back(0);                     // adaptive filtering (each row says its own)
  header.push_back(0);                     // not interlaced
  putChunk(png, "IHDR", header);
  putChunk(png, "sRGB", std::vector<std::uint8_t>{0});  // perceptual
  // The zlib header: deflate with a 32 KiB window, fastest level.
  putChunk(png, "IDAT", std::vector<std::uint8_t>{0x78, 0x01});
  for (const Band& band : bands) putChunk(png, "IDAT", band.deflated.data(), band.deflated.size(), band.chunkCRC);
  // An empty final block (fixed codes), then the check of all rows.
  std::vector<std::uint8_t> end{0x03, 0x00};
  putBE32(end, adler);
  putChunk(png, "IDAT", end);
  putChunk(png, "IEND", nullptr, 0, chunkCRC("IEND", nullptr, 0));

  if (report) *report = Report{bandCount, reused.load()};
  state.bands = std::move(bands);
  state.rowHashes = std::move(hashes);
  return png;
}

}  // namespace orvane
