/*
 * Keeps one failure reason per thread, so downloads on different threads cannot overwrite each
 * other's, and a reader on another thread sees only its own.
 */
#include "OrvaneKit/Features/DownloadFailureNote.h"

#include <utility>

#include "OrvaneKit/Models/ModelStorage.h"

namespace orvane {
namespace {

thread_local std::string lastReason;

// Both disk-space reasons begin with this text and isDiskFull tests for it, so the three stay in
// step.
constexpr std::string_view noSpace = "not enough disk space";

}  // namespace

void DownloadFailureNote::set(std::string reason) { lastReason = std::move(reason); }

// The exchange guarantees an empty string afterwards, which a plain move would not.
std::string DownloadFailureNote::take() { return std::exchange(lastReason, std::string()); }

const std::string& DownloadFailureNote::peek() { return lastReason; }

void DownloadFailureNote::clear() { lastReason.clear(); }

std::string DownloadFailureNote::notEnoughSpace(std::int64_t needed, std::int64_t available) {
  return std::string(noSpace) + ": needs " + ModelStorage::humanSize(needed) + ", " +
         ModelStorage::humanSize(available) + " free";
}

std::string DownloadFailureNote::diskFilledUp(const std::filesystem::path& folder) {
  return std::string(noSpace) + " in " + folder.string();
}

bool DownloadFailureNote::isDiskFull(std::string_view reason) { return reason.starts_with(noSpace); }

}  // namespace orvane
