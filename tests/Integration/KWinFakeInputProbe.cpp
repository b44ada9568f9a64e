// Prints whether KWin offers fake input to this executable ("offered" or
// "not offered"), for the test of the grant KWin gives by desktop file.
#include <cstdio>

#include "OrvanePlatform/KWin/KWinFakeInputPoster.h"

int main() {
  std::puts(orvane::KWinFakeInputPoster::offered() ? "offered" : "not offered");
  return 0;
}
