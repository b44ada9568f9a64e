// Tells what KWin grants this executable, a line each: whether it offers
// fake input, then the key states ("offered" or "not offered"), and how
// ScreenShot2 answers a capture of a small area ("image", or the error's
// name, or "failed: …").
#include <cstdio>
#include <string>

#include "OrvanePlatform/KWin/KWinFakeInputPoster.h"
#include "OrvanePlatform/KWin/KWinKeyStateTapSource.h"
#include "OrvanePlatform/KWin/KWinScreenShot.h"

int main() {
  std::puts(orvane::KWinFakeInputPoster::offered() ? "offered" : "not offered");
  std::puts(orvane::kwinKeyStateOffered() ? "offered" : "not offered");
  orvane::KWinScreenShot screenShot;
  const auto shot = screenShot.captureArea(orvane::Rect{{0, 0}, {16, 16}});
  const std::string answer =
      shot ? "image" : !shot.error().name.empty() ? shot.error().name : "failed: " + shot.error().message;
  std::puts(answer.c_str());
  return 0;
}
