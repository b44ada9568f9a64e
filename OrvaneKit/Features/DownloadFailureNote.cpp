#include "OrvaneKit/Features/DownloadFailureNote.h"

#include <utility>

namespace orvane {
namespace {

thread_local std::string lastReason;

}  // namespace

void DownloadFailureNote::set(std::string reason) { lastReason = std::move(reason); }

std::string DownloadFailureNote::take() { return std::exchange(lastReason, std::string()); }

void DownloadFailureNote::clear() { lastReason.clear(); }

}  // namespace orvane
