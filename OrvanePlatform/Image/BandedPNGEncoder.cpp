#include "OrvanePlatform/Image/BandedPNGEncoder.h"

#include <isa-l/igzip_lib.h>
#include <zlib.h>
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <tmmintrin.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <random>
#include <thread>

namespace orvane {
namespace {

// What one band left behind: the hash of its rows as read, and its deflated
// rows ending in a sync flush (byte-aligned, not final), framed as an IDAT
// chunk's data with that chunk's CRC.
struct Band {
  std::uint64_t hash = 0;
  std::vector<std::uint8_t> deflated;
  std::uint32_t adler = 1;       // of the band's filtered rows
  std::size_t filteredBytes = 0;  // their length
  std::uint32_t chunkCRC = 0;
  bool ok = false;
};

// One thread's compressor and row buffer, reset for each band. ISA-L's
// level 1 deflates screen content several times faster than zlib's level 1,
// to the same size, and it can end a band with a sync flush.
struct Slot {
  std::unique_ptr<isal_zstream> stream = std::make_unique<isal_zstream>();
  std::vector<std::uint8_t> levelBuffer = std::vector<std::uint8_t>(ISAL_DEF_LVL1_DEFAULT);
  std::vector<std::uint8_t> filtered;

  // Raw deflate: the zlib header and check are written around the bands.
  void begin() {
    isal_zstream& z = *stream;
    isal_deflate_init(&z);
    z.level = 1;
    z.level_buf = levelBuffer.data();
    z.level_buf_size = static_cast<std::uint32_t>(levelBuffer.size());
    z.gzip_flag = IGZIP_DEFLATE;
    // A sync flush ends the band on a byte boundary with the stream open, so
    // the next band's blocks follow it in the same stream.
    z.flush = SYNC_FLUSH;
    z.end_of_stream = 0;
  }
};

// B, G, R, X pixels as R, G, B; returns the end of what was written.
std::uint8_t* toRGBPlain(const std::uint8_t* in, int width, std::uint8_t* out) {
  for (int x = 0; x < width; ++x, in += 4, out += 3) {
    out[0] = in[2];
    out[1] = in[1];
    out[2] = in[0];
  }
  return out;
}

// The same four pixels at a time with one byte shuffle each. A store writes
// 16 bytes of which 12 are pixels, so it goes on only while the row has room
// for the other four; the last pixels go one by one.
__attribute__((target("ssse3"))) std::uint8_t* toRGBShuffled(const std::uint8_t* in, int width, std::uint8_t* out) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  int x = 0;
  for (; x + 6 <= width; x += 4, in += 16, out += 12) {
    const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(pixels, order));
  }
  return toRGBPlain(in, width - x, out);
}

std::uint8_t* toRGB(const std::uint8_t* in, int width, std::uint8_t* out) {
  static const bool shuffles = __builtin_cpu_supports("ssse3");
  return shuffles ? toRGBShuffled(in, width, out) : toRGBPlain(in, width, out);
}

void putBE32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(std::uint8_t(value >> 24));
  out.push_back(std::uint8_t(value >> 16));
  out.push_back(std::uint8_t(value >> 8));
  out.push_back(std::uint8_t(value));
}

std::uint32_t chunkCRC(const char* type, const std::uint8_t* data, std::size_t length) {
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
  // zlib takes lengths as uInt: long data goes in pieces.
  while (length > 0) {
    const auto piece = static_cast<uInt>(std::min<std::size_t>(length, std::numeric_limits<uInt>::max()));
    crc = crc32(crc, data, piece);
    data += piece;
    length -= piece;
  }
  return static_cast<std::uint32_t>(crc);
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

// A few threads that take the items of one run at a time; the caller takes
// items too, so a worker slow to wake (a busy machine) delays nothing.
class WorkerPool {
public:
  using Job = std::function<void(int item, int slot)>;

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

  // Runs job(item, slot) for every item in [0, count); slot 0 is the caller's.
  void run(int count, const Job& job) {
    auto current = std::make_shared<Run>(job, count);
    if (!threads_.empty() && count > 1) {
      {
        std::lock_guard hold(lock_);
        run_ = current;
      }
      wake_.notify_all();
    }
    work(*current, 0);
    std::unique_lock hold(current->lock);
    current->finished.wait(hold, [&] { return current->done == current->count; });
  }

private:
  struct Run {
    Run(const Job& job, int count) : job(job), count(count) {}
    const Job& job;
    const int count;
    std::atomic<int> next{0};
    std::mutex lock;
    std::condition_variable finished;
    int done = 0;  // under lock
  };

  static void work(Run& run, int slot) {
    for (int item; (item = run.next.fetch_add(1, std::memory_order_relaxed)) < run.count;) {
      run.job(item, slot);
      std::lock_guard hold(run.lock);
      if (++run.done == run.count) run.finished.notify_all();
    }
  }

  void serve(int slot) {
    std::shared_ptr<Run> seen;
    std::unique_lock hold(lock_);
    while (true) {
      wake_.wait(hold, [&] { return quit_ || (run_ && run_ != seen); });
      if (quit_) return;
      seen = run_;
      hold.unlock();
      // A run that ended before this thread woke has no item left, and its
      // job is not touched.
      work(*seen, slot);
      hold.lock();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::shared_ptr<Run> run_;  // the latest run; its items end before run() returns
  bool quit_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

struct BandedPNGEncoder::State {
  explicit State(unsigned workers) : pool(workers), slots(std::size_t(pool.slots())) {
    std::random_device entropy;
    seed = (std::uint64_t(entropy()) << 32) | entropy();
  }

  WorkerPool pool;
  std::vector<Slot> slots;
  std::uint64_t seed = 0;
  // Each source's previous image: its bands and what they were cut from.
  struct Previous {
    std::vector<Band> bands;
    int width = 0, height = 0, rowsPerBand = 0;
    PixelOrder order = PixelOrder::rgba;
  };
  std::map<std::int64_t, Previous> previous;
};

BandedPNGEncoder::BandedPNGEncoder(unsigned workers) : state_(std::make_unique<State>(workers)) {}

BandedPNGEncoder::~BandedPNGEncoder() = default;

unsigned BandedPNGEncoder::defaultWorkers() {
  const unsigned processors = std::thread::hardware_concurrency();
  return std::min(4u, processors > 1 ? processors - 1 : 0u);
}

int BandedPNGEncoder::bandRows(int width, int channels) {
  const long rowBytes = long(width) * channels + 1;
  return int(std::clamp(131072L / std::max(1L, rowBytes), 4L, 256L));
}

void BandedPNGEncoder::forget() { state_->previous.clear(); }

void BandedPNGEncoder::runParallel(int count, const std::function<void(int)>& job) {
  state_->pool.run(count, [&](int item, int) { job(item); });
}

std::optional<std::vector<std::uint8_t>> BandedPNGEncoder::encode(const PixelRows& rows, Report* report,
                                                                  std::int64_t source) {
  if (!rows.isWellFormed() || rows.width > std::numeric_limits<int>::max() / 4) return std::nullopt;
  State& shared = *state_;
  State::Previous& state = shared.previous[source];
  const int channels = rows.order == PixelOrder::bgrx ? 3 : 4;
  const int perBand = bandRows(rows.width, channels);
  const int bandCount = (rows.height + perBand - 1) / perBand;
  const std::size_t rowBytes = std::size_t(rows.width) * std::size_t(channels) + 1;

  const bool comparable = state.width == rows.width && state.height == rows.height && state.order == rows.order &&
                          state.rowsPerBand == perBand && int(state.bands.size()) == bandCount;
  std::vector<Band> previous;
  if (comparable) previous = std::move(state.bands);
  std::vector<Band> bands(static_cast<std::size_t>(bandCount));
  std::atomic<int> reused{0};

  shared.pool.run(bandCount, [&](int index, int slotIndex) {
    Band& band = bands[std::size_t(index)];
    const int top = index * perBand;
    const int count = std::min(perBand, rows.height - top);
    // Each row's hash seeds the next one's, so the padding between rows is
    // never read.
    band.hash = shared.seed;
    for (int y = top; y < top + count; ++y) {
      band.hash = XXH3_64bits_withSeed(rows.row(y), std::size_t(rows.width) * 4, band.hash);
    }
    if (comparable && previous[std::size_t(index)].ok && previous[std::size_t(index)].hash == band.hash) {
      band = std::move(previous[std::size_t(index)]);
      reused.fetch_add(1, std::memory_order_relaxed);
      return;
    }

    Slot& slot = shared.slots[std::size_t(slotIndex)];
    try {
      slot.filtered.resize(rowBytes * std::size_t(count));
    } catch (const std::bad_alloc&) {
      return;
    }
    std::uint8_t* out = slot.filtered.data();
    for (int y = top; y < top + count; ++y) {
      const std::uint8_t* in = rows.row(y);
      *out++ = 0;  // no filter
      if (channels == 4) {
        std::memcpy(out, in, std::size_t(rows.width) * 4);
        out += std::size_t(rows.width) * 4;
      } else {
        out = toRGB(in, rows.width, out);
      }
    }
    band.filteredBytes = slot.filtered.size();
    if (band.filteredBytes > std::numeric_limits<std::uint32_t>::max() / 2) return;
    band.adler = isal_adler32(1, slot.filtered.data(), band.filteredBytes);
    slot.begin();
    isal_zstream& z = *slot.stream;
    z.next_in = slot.filtered.data();
    z.avail_in = static_cast<std::uint32_t>(band.filteredBytes);
    std::size_t written = 0;
    // Room for rows that do not compress; more is given in the rare case it
    // is not enough. The band is done once all input went in and the flush
    // was written.
    std::size_t room = band.filteredBytes + band.filteredBytes / 8 + 1024;
    while (true) {
      try {
        band.deflated.resize(room);
      } catch (const std::bad_alloc&) {
        return;
      }
      z.next_out = band.deflated.data() + written;
      z.avail_out = static_cast<std::uint32_t>(room - written);
      if (isal_deflate(&z) != COMP_OK) return;
      written = room - z.avail_out;
      if (z.avail_in == 0 && z.internal_state.state == ZSTATE_NEW_HDR) break;
      if (z.avail_out != 0) return;  // neither done nor out of room: a fault
      room += room / 2;
    }
    band.deflated.resize(written);
    band.chunkCRC = chunkCRC("IDAT", band.deflated.data(), band.deflated.size());
    band.ok = true;
  });

  state.width = rows.width;
  state.height = rows.height;
  state.order = rows.order;
  state.rowsPerBand = perBand;
  for (const Band& band : bands) {
    if (!band.ok) {
      state.bands.clear();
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
  header.push_back(0);                     // adaptive filtering (each row says none)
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
  return png;
}

}  // namespace orvane
