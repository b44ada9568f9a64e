/*
 * Ties the shared libraries that the built application loads to the licence notices it shows. ldd
 * lists the libraries, each name is cut to its stem, the system runtime is left out, and the rest
 * must match a row of a table that names the crediting notice. The table's notices are in turn
 * looked up in the application's own list, so a stale row fails as surely as an uncredited
 * library. A separate test reads that list for three editions and checks which engines each one
 * credits.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "OrvaneKit/Support/AppIdentity.h"

namespace orvane {
namespace {

// The C and C++ runtime every program on the system loads; they need no notice.
constexpr std::string_view kRuntime[] = {"linux-vdso", "ld-linux-x86-64", "libc",     "libm",   "libstdc++",
                                         "libgcc_s",   "libpthread",      "libdl",    "librt",  "libresolv",
                                         "libutil",    "libanl",          "libcrypt", "libnsl"};

// Which notice credits a shared library, by the name before ".so". A pattern
// ending in '*' matches every name it begins. A library the binary loads that
// no row names fails the test: give it a notice and a row here.
constexpr std::string_view kXorgExtensions =
    "X.Org extension libraries (libXext, libXfixes, libXrandr, libXcomposite, libXrender, libXRes, libXdamage, "
    "libXau, libXdmcp)";
// Five rows share this text, among them libGL and libGLdispatch, which it doesn't name. It must
// equal the notice's name to the letter, because the test looks it up in a set of names.
constexpr std::string_view kGlvnd = "libglvnd (libEGL, libGLX, libOpenGL)";
// libgcc_s and libstdc++ also come with GCC but are listed in kRuntime, so they never reach this
// notice.
constexpr std::string_view kGccRuntime = "GCC runtime libraries (libgfortran, libquadmath, libgomp)";

struct Credit {
  std::string_view library;
  std::string_view notice;
};
// Both columns are checked, but not alike. Each notice here must exist in the full edition's list,
// while a library that the binary doesn't load is no failure, so rows for libraries found only on
// some systems can stay.
constexpr Credit kCredits[] = {
    {"libspdlog", "spdlog"},
    {"libfmt", "{fmt}"},
    {"libcurl", "libcurl"},
    {"libQt6*", "Qt 6 (Core, Gui, Widgets, DBus, Network)"},
    {"libicu*", "ICU"},
    {"libxxhash", "xxHash"},
    {"libX11", "libX11"},
    {"libX11-xcb", "libX11"},
    {"libXi", "libXi"},
    {"libXtst", "libXtst"},
    {"libXext", kXorgExtensions},
    {"libXfixes", kXorgExtensions},
    {"libXrandr", kXorgExtensions},
    {"libXcomposite", kXorgExtensions},
    {"libXrender", kXorgExtensions},
    {"libXRes", kXorgExtensions},
    {"libXdamage", kXorgExtensions},
    {"libXau", kXorgExtensions},
    {"libXdmcp", kXorgExtensions},
    {"libxcb*", "libxcb"},
    {"libxkbcommon*", "libxkbcommon"},
    {"libwayland-client", "Wayland (libwayland-client, libwayland-cursor)"},
    {"libwayland-cursor", "Wayland (libwayland-client, libwayland-cursor)"},
    {"libpulse*", "PulseAudio client library (libpulse)"},
    {"libasyncns", "libasyncns"},
    {"libsecret-1", "libsecret"},
    {"libglib-2.0", "GLib"},
    {"libgio-2.0", "GLib"},
    {"libgobject-2.0", "GLib"},
    {"libgmodule-2.0", "GLib"},
    {"libatspi", "AT-SPI (at-spi2-core)"},
    {"libdbus-1", "D-Bus (libdbus)"},
    {"libsystemd", "libsystemd"},
    {"libpng16", "libpng"},
    {"libpixman-1", "pixman"},
    {"libfontconfig", "Fontconfig"},
    {"libfreetype", "FreeType"},
    {"libharfbuzz", "HarfBuzz"},
    {"libgraphite2", "Graphite"},
    {"libexpat", "Expat"},
    {"libpcre2*", "PCRE2"},
    {"libdouble-conversion", "double-conversion"},
    {"libb2", "libb2 (BLAKE2)"},
    {"libmd4c", "MD4C"},
    {"libproxy", "libproxy"},
    {"libEGL", kGlvnd},
    {"libGLX", kGlvnd},
    {"libOpenGL", kGlvnd},
    {"libGLdispatch", kGlvnd},
    {"libGL", kGlvnd},
    {"libffi", "libffi"},
    {"libxml2", "libxml2"},
    {"libz", "zlib"},
    {"libisal", "ISA-L (Intel Intelligent Storage Acceleration Library)"},
    {"libzstd", "Zstandard"},
    {"liblzma", "XZ Utils (liblzma)"},
    {"liblz4", "LZ4"},
    {"libbz2", "bzip2"},
    {"libbrotli*", "Brotli"},
    {"libarchive", "libarchive"},
    {"libssl", "OpenSSL"},
    {"libcrypto", "OpenSSL"},
    {"libgnutls", "GnuTLS"},
    {"libnettle", "Nettle"},
    {"libhogweed", "Nettle"},
    {"libgmp", "GMP"},
    {"libtasn1", "libtasn1"},
    {"libp11-kit", "p11-kit"},
    {"libidn2", "libidn2"},
    {"libunistring", "libunistring"},
    {"libnghttp2", "nghttp2"},
    {"libssh2", "libssh2"},
    {"librtmp", "RTMPDump (librtmp)"},
    {"libpsl", "libpsl"},
    {"libkrb5", "MIT Kerberos"},
    {"libkrb5support", "MIT Kerberos"},
    {"libk5crypto", "MIT Kerberos"},
    {"libgssapi_krb5", "MIT Kerberos"},
    {"libcom_err", "MIT Kerberos"},
    {"libkeyutils", "keyutils"},
    {"libldap*", "OpenLDAP (libldap, liblber)"},
    {"liblber*", "OpenLDAP (libldap, liblber)"},
    {"libsasl2", "Cyrus SASL"},
    {"libgcrypt", "Libgcrypt"},
    {"libgpg-error", "libgpg-error"},
    {"libcap", "libcap"},
    {"libselinux", "libselinux"},
    {"libmount", "util-linux (libmount, libblkid)"},
    {"libblkid", "util-linux (libmount, libblkid)"},
    {"libbsd", "libbsd"},
    {"libmd", "libmd"},
    {"libacl", "acl (libacl)"},
    {"libtesseract", "Tesseract OCR"},
    {"liblept", "Leptonica"},
    {"libleptonica", "Leptonica"},
    {"libjpeg", "libjpeg-turbo"},
    {"libtiff", "LibTIFF"},
    {"libwebp*", "libwebp"},
    {"libsharpyuv", "libwebp"},
    {"libopenjp2", "OpenJPEG"},
    {"libgif", "GIFLIB"},
    {"libjbig", "JBIG-KIT"},
    {"libLerc", "LERC"},
    {"libdeflate", "libdeflate"},
    {"libopenblas*", "OpenBLAS"},
    {"libblas", "OpenBLAS"},
    {"liblapack", "LAPACK"},
    {"libgfortran", kGccRuntime},
    {"libquadmath", kGccRuntime},
    {"libgomp", kGccRuntime},
    {"libsherpa-onnx*", "sherpa-onnx"},
    {"libonnxruntime", "ONNX Runtime"},
    {"libpocketsphinx", "PocketSphinx"},
    {"libsphinxbase", "PocketSphinx"},
    {"libsndfile", "libsndfile"},
    {"libsamplerate", "libsamplerate"},
    {"libFLAC", "FLAC"},
    {"libogg", "libogg"},
    {"libvorbis*", "libvorbis"},
    {"libopus", "Opus"},
    {"libmpg123", "mpg123"},
    {"libmp3lame", "LAME"},
    {"libllama*", "llama.cpp (ggml, mtmd)"},
    {"libggml*", "llama.cpp (ggml, mtmd)"},
    {"libmtmd", "llama.cpp (ggml, mtmd)"},
};

// Without the '*' the whole name must be equal: "libX11" doesn't cover "libX11-xcb", which has its
// own row, and "libmd" doesn't take "libmd4c". "libQt6*" is compared as the prefix "libQt6" and so
// covers "libQt6Core".
bool matches(std::string_view pattern, std::string_view name) {
  if (pattern.ends_with('*')) return name.starts_with(pattern.substr(0, pattern.size() - 1));
  return pattern == name;
}

// "libfoo.so.1" → "libfoo"; "/lib64/ld-linux-x86-64.so.2" → "ld-linux-x86-64".
std::string stem(std::string name) {
  // The directory goes first, so a ".so" in a folder name can't cut the result short.
  if (const auto slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
  // Cuts at the first ".so", which drops the version after it but keeps one before it:
  // "libglib-2.0.so.0" becomes "libglib-2.0", the form used in the table.
  if (const auto so = name.find(".so"); so != std::string::npos) name.erase(so);
  return name;
}

// A name that ldd can't resolve is in both lists, so it still needs a notice.
struct Loaded {
  std::vector<std::string> libraries;  // names, as ldd prints them
  std::vector<std::string> missing;    // "not found"
};

// Every shared library the binary loads, its DT_NEEDED entries followed
// through each library, as the dynamic loader resolves them.
Loaded loadedBy(const std::string& binary) {
  Loaded loaded;
  // Error output is merged in so that one stream holds all that ldd says; lines whose first word
  // has no ".so" are skipped below.
  const std::string command = "ldd '" + binary + "' 2>&1";
  // The pipe is closed by pclose on every return, as popen requires. If it can't be opened the
  // result is empty, which the test's minimum of 20 libraries turns into a failure.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return loaded;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
    std::string text(line);
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    text.erase(0, first);
    // Takes the first word of the line: "libz.so.1 => /lib/libz.so.1 (0x...)" gives "libz.so.1". A
    // line that starts with a path, as the loader's does, gives that path, and stem() removes its
    // directory later.
    const std::string name = text.substr(0, text.find_first_of(" \t\n"));
    if (name.empty() || name.find(".so") == std::string::npos) continue;
    if (text.find("not found") != std::string::npos) loaded.missing.push_back(name);
    loaded.libraries.push_back(name);
  }
  return loaded;
}

TEST(LinkedLibraryNotices, EveryLibraryTheAppLoadsHasANotice) {
  std::set<std::string> notices;
  for (const ThirdPartyLicense& notice : AppIdentity::bundledLicenses("Orvane")) notices.insert(notice.name);

  // The table never points at a notice that is gone.
  for (const Credit& credit : kCredits) {
    // Runs before the binary is examined, so a renamed or removed notice is reported even if no
    // loaded library uses its row.
    EXPECT_TRUE(notices.contains(std::string(credit.notice))) << credit.library << " → " << credit.notice;
  }

  const Loaded loaded = loadedBy(ORVANE_APP_BINARY);
  // The message is built only when the check fails, so front() is never called on an empty list.
  EXPECT_TRUE(loaded.missing.empty()) << "ldd cannot resolve " << loaded.missing.front();
  // Qt, X11, the sound server, Tesseract, sherpa-onnx and llama.cpp at least.
  ASSERT_GE(loaded.libraries.size(), 20u) << "ldd listed too little for " << ORVANE_APP_BINARY;
  // Collects the stems outside the runtime, so the engine check at the end can use names without
  // versions.
  std::set<std::string> seen;
  for (const std::string& library : loaded.libraries) {
    const std::string name = stem(library);
    // The runtime is skipped before the lookup; its names have no rows and would each fail.
    if (std::ranges::find(kRuntime, std::string_view(name)) != std::end(kRuntime)) continue;
    seen.insert(name);
    // Only the existence of a matching row counts here. "libQt6Core.so.6", for instance, is cut to
    // "libQt6Core" and found through "libQt6*".
    const auto credit =
        std::ranges::find_if(kCredits, [&](const Credit& c) { return matches(c.library, name); });
    EXPECT_NE(credit, std::end(kCredits)) << library << " is loaded by orvane but no notice credits it";
  }
  // The engines the issue of missing notices was about are really loaded.
  for (const char* engine : {"libQt6Core", "libonnxruntime", "libggml-base", "liblept", "libopenblas"}) {
    // Guards against a pass that proves little: a binary linked without these engines would have
    // nothing uncredited to report.
    EXPECT_TRUE(seen.contains(engine)) << engine << " was expected among orvane's libraries";
  }
}

// The edition's name selects the list. The checks are samples, not whole lists: the
// window-management edition must credit neither engine, the speech edition sherpa-onnx and ONNX
// Runtime but not llama.cpp, and the full one llama.cpp and Qt.
TEST(LinkedLibraryNotices, EditionsListOnlyTheirEngines) {
  // Reduces a list to its names, spelled exactly as in the notices; a changed spelling would make
  // the negative checks below pass without testing anything.
  auto names = [](std::string_view edition) {
    std::set<std::string> out;
    for (const auto& notice : AppIdentity::bundledLicenses(edition)) out.insert(notice.name);
    return out;
  };
  const auto windowManagement = names("Orvane WM");
  const auto speech = names("Orvane STT");
  const auto full = names("Orvane");
  EXPECT_FALSE(windowManagement.contains("sherpa-onnx"));
  EXPECT_FALSE(windowManagement.contains("llama.cpp (ggml, mtmd)"));
  EXPECT_TRUE(speech.contains("sherpa-onnx"));
  EXPECT_TRUE(speech.contains("ONNX Runtime"));
  EXPECT_FALSE(speech.contains("llama.cpp (ggml, mtmd)"));
  EXPECT_TRUE(full.contains("llama.cpp (ggml, mtmd)"));
  EXPECT_TRUE(full.contains("Qt 6 (Core, Gui, Widgets, DBus, Network)"));
}

}  // namespace
}  // namespace orvane
