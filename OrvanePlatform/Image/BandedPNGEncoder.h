#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "OrvaneKit/Image/PixelRows.h"

namespace orvane {

// Writes screenshots as PNG fast, for a model that reads them within the same
// step. The image is cut into bands of rows; each band is deflated on its own
// (ISA-L's level 0, each row but the band's first less the row above) by a
// small pool of threads, and the bands are joined into the one zlib stream of
// the PNG, each in an IDAT chunk of its own.
// A band whose pixels hash as the band at the same place of the previous
// image reuses that band's compressed bytes, so after an action that changed
// part of the screen only that part is compressed again. Opaque rows (bgrx)
// are written as RGB, rgba rows as RGBA. One image at a time; the caller
// serialises calls.
class BandedPNGEncoder {
public:
  // defaultWorkers() threads beside the caller's own, as many of them taking
  // part as helpersFor says.
  BandedPNGEncoder();
  // `workers` threads beside the caller's own, taking part whatever the
  // machine's load; 0 encodes on the caller's thread.
  explicit BandedPNGEncoder(unsigned workers);
  ~BandedPNGEncoder();
  BandedPNGEncoder(const BandedPNGEncoder&) = delete;
  BandedPNGEncoder& operator=(const BandedPNGEncoder&) = delete;

  // One fewer than the processors, at most 7: the threads are woken before
  // the image comes, so more of them no longer cost a wake-up each.
  static unsigned defaultWorkers();

  // How many of `workers` threads take part in an image, with `runnable`
  // threads ready to run on the machine (the caller's among them) and
  // `processors` processors: all while at least half of them are free (or
  // the count is unknown), else two. The caller compresses every band the
  // threads have not taken and waits only for those they are working on, so
  // a thread slow to wake on a busy machine costs little; two are enough to
  // more than double the caller's share of such a machine, and few enough
  // that the last bands seldom sit with a thread put aside for another
  // program. There they are called only into an image that looks to take
  // longer than they take to wake.
  static unsigned helpersFor(int runnable, unsigned processors, unsigned workers);

  struct Report {
    int bands = 0;
    int reused = 0;  // taken from the previous image unchanged
  };
  // The PNG, or nothing for malformed rows or when compression fails. `source` names
  // where the image comes from (a monitor): it is compared with the previous
  // image of the same source.
  std::optional<std::vector<std::uint8_t>> encode(const PixelRows& rows, Report* report = nullptr,
                                                  std::int64_t source = 0);
  // The same for rows that come in from the top while the bands above them
  // are compressed: `arrive` is called on the caller's thread until it gives
  // rows.height, each time waiting for more and giving how many rows from
  // the top are in; below 0, the rows will not come and nothing is written.
  // Where threads take part from the start (a quiet machine, or a count of
  // workers given), the caller's thread asks for rows until all are in, so
  // that the threads take each band as soon as its rows are, and then joins
  // them. Otherwise it is asked for rows only as the caller's thread reaches
  // a band whose rows are not in, so that thread compresses the bands that
  // came while the server writes the next. No thread takes a band whose rows
  // are not in.
  // `prepare`, when given, makes rows [top, end) that are in ready to be read
  // (painting over them, say), on the encoder's threads, once for each band.
  // `untouched`, when given, is asked on the encoder's threads once a band's
  // rows [top, end) are in, before they are made ready: true when the caller
  // knows they hold just what they held, made ready, at the previous image of
  // the same source. Such a band is taken from that image without its rows
  // being read or made ready again.
  using Untouched = std::function<bool(int top, int end)>;
  std::optional<std::vector<std::uint8_t>> encode(const PixelRows& rows, const std::function<int()>& arrive,
                                                  const std::function<void(int top, int end)>& prepare = {},
                                                  Report* report = nullptr, std::int64_t source = 0,
                                                  const Untouched& untouched = {});
  // The next image of every source is compressed whole.
  void forget();

  // Runs job(i) for every i in [0, count) on the encoder's threads and the
  // caller's, returning when all have ended: for work on the image before it
  // is encoded. Not while an encode runs.
  void runParallel(int count, const std::function<void(int)>& job);

  // Rows per band for an image `width` pixels wide with `channels` per pixel:
  // about 128 KiB of pixels, 4 to 256 rows.
  static int bandRows(int width, int channels);

private:
  // helpersFor this machine now, and when they are called into an image
  // (only once it looks long on a busy machine); every worker at once for
  // an encoder made with a count.
  struct Helpers;
  Helpers helpers() const;

  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace orvane
