/*
 * Answers what the app is called, which version it is and which third-party notices it has to
 * show. Name and version come from the build constants through mainBundle, with fixed fallbacks
 * when they are absent. The name also decides the edition, and the edition decides which of the
 * three catalog lists bundledLicenses joins together. The overloads without parameters use this
 * build's values, while those with a parameter work only on what they are given. Nothing is
 * changed after the lists are first built.
 */
#include "OrvaneKit/Support/AppIdentity.h"

#include "OrvaneKit/Support/BuildInfo.h"

namespace orvane {
namespace ThirdPartyLicenseCatalog {

// The notices every edition shows, as bundledLicenses adds this list before it looks at the
// edition. A library that all editions carry belongs here; one listed both here and in another
// list would appear twice, since the lists are joined without removing duplicates.
std::span<const ThirdPartyLicense> foundation() {
  // Built once, on first use; function-local statics are initialised thread-safely.
  // Debian builds of these are linked directly or come in through another
  // library here (Qt, libcurl, Tesseract and OpenBLAS bring most of them).
  static const std::vector<ThirdPartyLicense> notices{
      {"spdlog", "MIT", "https://github.com/gabime/spdlog"},
      {"{fmt}", "MIT", "https://github.com/fmtlib/fmt"},
      {"JSON for Modern C++ (nlohmann/json)", "MIT", "https://github.com/nlohmann/json"},
      {"libcurl", "curl", "https://github.com/curl/curl"},
      {"Qt 6 (Core, Gui, Widgets, DBus, Network)", "LGPL-3.0-only", "https://code.qt.io/cgit/qt/qtbase.git"},
      {"ICU", "Unicode-DFS-2016", "https://github.com/unicode-org/icu"},
      {"xxHash", "BSD-2-Clause", "https://github.com/Cyan4973/xxHash"},
      {"libX11", "X11", "https://gitlab.freedesktop.org/xorg/lib/libx11"},
      {"libXi", "MIT", "https://gitlab.freedesktop.org/xorg/lib/libxi"},
      {"libXtst", "X11", "https://gitlab.freedesktop.org/xorg/lib/libxtst"},
      {"X.Org extension libraries (libXext, libXfixes, libXrandr, libXcomposite, libXrender, libXRes, libXdamage, "
       "libXau, libXdmcp)",
       "MIT", "https://gitlab.freedesktop.org/xorg/lib"},
      {"libxcb", "X11", "https://gitlab.freedesktop.org/xorg/lib/libxcb"},
      {"libxkbcommon", "MIT", "https://github.com/xkbcommon/libxkbcommon"},
      {"Wayland (libwayland-client, libwayland-cursor)", "MIT", "https://gitlab.freedesktop.org/wayland/wayland"},
      {"wayland-protocols (protocol code generated from its definitions)", "MIT",
       "https://gitlab.freedesktop.org/wayland/wayland-protocols"},
      {"wlr-protocols (protocol code generated from its definitions)", "MIT",
       "https://gitlab.freedesktop.org/wlroots/wlr-protocols"},
      {"PulseAudio client library (libpulse)", "LGPL-2.1-or-later",
       "https://gitlab.freedesktop.org/pulseaudio/pulseaudio"},
      {"libasyncns", "LGPL-2.1-or-later", "https://0pointer.de/lennart/projects/libasyncns/"},
      {"libsecret", "LGPL-2.1-or-later", "https://gitlab.gnome.org/GNOME/libsecret"},
      {"GLib", "LGPL-2.1-or-later", "https://gitlab.gnome.org/GNOME/glib"},
      {"AT-SPI (at-spi2-core)", "LGPL-2.1-or-later", "https://gitlab.gnome.org/GNOME/at-spi2-core"},
      {"D-Bus (libdbus)", "AFL-2.1 OR GPL-2.0-or-later", "https://gitlab.freedesktop.org/dbus/dbus"},
      {"libsystemd", "LGPL-2.1-or-later", "https://github.com/systemd/systemd"},
      {"libpng", "libpng-2.0", "https://github.com/pnggroup/libpng"},
      {"pixman", "MIT", "https://gitlab.freedesktop.org/pixman/pixman"},
      {"Fontconfig", "HPND-sell-variant", "https://gitlab.freedesktop.org/fontconfig/fontconfig"},
      {"FreeType", "FTL", "https://gitlab.freedesktop.org/freetype/freetype"},
      {"HarfBuzz", "MIT", "https://github.com/harfbuzz/harfbuzz"},
      {"Graphite", "LGPL-2.1-or-later OR MPL-2.0", "https://github.com/silnrsi/graphite"},
      {"Expat", "MIT", "https://github.com/libexpat/libexpat"},
      {"PCRE2", "BSD-3-Clause", "https://github.com/PCRE2Project/pcre2"},
      {"double-conversion", "BSD-3-Clause", "https://github.com/google/double-conversion"},
      {"libb2 (BLAKE2)", "CC0-1.0", "https://github.com/BLAKE2/libb2"},
      {"MD4C", "MIT", "https://github.com/mity/md4c"},
      {"libproxy", "LGPL-2.1-or-later", "https://github.com/libproxy/libproxy"},
      {"libglvnd (libEGL, libGLX, libOpenGL)", "MIT", "https://gitlab.freedesktop.org/glvnd/libglvnd"},
      {"libffi", "MIT", "https://github.com/libffi/libffi"},
      {"libxml2", "MIT", "https://gitlab.gnome.org/GNOME/libxml2"},
      {"zlib", "Zlib", "https://github.com/madler/zlib"},
      {"ISA-L (Intel Intelligent Storage Acceleration Library)", "BSD-3-Clause", "https://github.com/intel/isa-l"},
      {"Zstandard", "BSD-3-Clause", "https://github.com/facebook/zstd"},
      {"XZ Utils (liblzma)", "0BSD", "https://github.com/tukaani-project/xz"},
      {"LZ4", "BSD-2-Clause", "https://github.com/lz4/lz4"},
      {"bzip2", "bzip2-1.0.6", "https://gitlab.com/bzip2/bzip2"},
      {"Brotli", "MIT", "https://github.com/google/brotli"},
      {"libarchive", "BSD-2-Clause", "https://github.com/libarchive/libarchive"},
      {"OpenSSL", "Apache-2.0", "https://github.com/openssl/openssl"},
      {"GnuTLS", "LGPL-2.1-or-later", "https://gitlab.com/gnutls/gnutls"},
      {"Nettle", "LGPL-3.0-or-later OR GPL-2.0-or-later", "https://git.lysator.liu.se/nettle/nettle"},
      {"GMP", "LGPL-3.0-or-later OR GPL-2.0-or-later", "https://gmplib.org/"},
      {"libtasn1", "LGPL-2.1-or-later", "https://gitlab.com/gnutls/libtasn1"},
      {"p11-kit", "BSD-3-Clause", "https://github.com/p11-glue/p11-kit"},
      {"libidn2", "LGPL-3.0-or-later OR GPL-2.0-or-later", "https://gitlab.com/libidn/libidn2"},
      {"libunistring", "LGPL-3.0-or-later OR GPL-2.0-or-later", "https://www.gnu.org/software/libunistring/"},
      {"nghttp2", "MIT", "https://github.com/nghttp2/nghttp2"},
      {"libssh2", "BSD-3-Clause", "https://github.com/libssh2/libssh2"},
      {"RTMPDump (librtmp)", "LGPL-2.1-or-later", "https://git.ffmpeg.org/rtmpdump"},
      {"libpsl", "MIT", "https://github.com/rockdaboot/libpsl"},
      {"MIT Kerberos", "MIT", "https://github.com/krb5/krb5"},
      {"keyutils", "LGPL-2.1-or-later", "https://git.kernel.org/pub/scm/linux/kernel/git/dhowells/keyutils.git"},
      {"OpenLDAP (libldap, liblber)", "OLDAP-2.8", "https://git.openldap.org/openldap/openldap"},
      {"Cyrus SASL", "BSD-Attribution-HPND-disclaimer", "https://github.com/cyrusimap/cyrus-sasl"},
      {"Libgcrypt", "LGPL-2.1-or-later", "https://dev.gnupg.org/source/libgcrypt/"},
      {"libgpg-error", "LGPL-2.1-or-later", "https://dev.gnupg.org/source/libgpg-error/"},
      {"libcap", "BSD-3-Clause OR GPL-2.0-only", "https://git.kernel.org/pub/scm/libs/libcap/libcap.git"},
      {"libselinux", "LicenseRef-public-domain", "https://github.com/SELinuxProject/selinux"},
      {"util-linux (libmount, libblkid)", "LGPL-2.1-or-later", "https://github.com/util-linux/util-linux"},
      {"libbsd", "BSD-3-Clause", "https://gitlab.freedesktop.org/libbsd/libbsd"},
      {"libmd", "BSD-3-Clause", "https://gitlab.freedesktop.org/libbsd/libmd"},
      {"acl (libacl)", "LGPL-2.1-or-later", "https://git.savannah.nongnu.org/cgit/acl.git"},
      // Window search: text recognition, the sentence encoder and its BLAS.
      {"Tesseract OCR", "Apache-2.0", "https://github.com/tesseract-ocr/tesseract"},
      {"Leptonica", "BSD-2-Clause", "https://github.com/DanBloomberg/leptonica"},
      {"libjpeg-turbo", "IJG AND BSD-3-Clause AND Zlib", "https://github.com/libjpeg-turbo/libjpeg-turbo"},
      {"LibTIFF", "libtiff", "https://gitlab.com/libtiff/libtiff"},
      {"libwebp", "BSD-3-Clause", "https://chromium.googlesource.com/webm/libwebp"},
      {"OpenJPEG", "BSD-2-Clause", "https://github.com/uclouvain/openjpeg"},
      {"GIFLIB", "MIT", "https://sourceforge.net/projects/giflib/"},
      {"JBIG-KIT", "GPL-2.0-or-later", "https://www.cl.cam.ac.uk/~mgk25/jbigkit/"},
      {"LERC", "Apache-2.0", "https://github.com/Esri/lerc"},
      {"libdeflate", "MIT", "https://github.com/ebiggers/libdeflate"},
      {"OpenBLAS", "BSD-3-Clause", "https://github.com/OpenMathLib/OpenBLAS"},
      {"LAPACK", "BSD-3-Clause-Open-MPI", "https://github.com/Reference-LAPACK/lapack"},
      {"GCC runtime libraries (libgfortran, libquadmath, libgomp)", "GPL-3.0-or-later WITH GCC-exception-3.1",
       "https://gcc.gnu.org/"},
      {"all-MiniLM-L6-v2 (sentence embedding model)", "Apache-2.0",
       "https://huggingface.co/sentence-transformers/all-MiniLM-L6-v2"},
  };
  // The span only points into the static vector. That vector is const and lives until the program
  // ends, so the view stays valid after the return and callers need not copy it.
  return notices;
}

// The notices for speech recognition and its audio libraries. bundledLicenses adds them for the
// speech, textRecognition and full editions, and leaves them out for windowManagement.
std::span<const ThirdPartyLicense> asr() {
  static const std::vector<ThirdPartyLicense> notices{
      {"sherpa-onnx", "Apache-2.0", "https://github.com/k2-fsa/sherpa-onnx"},
      {"ONNX Runtime", "MIT", "https://github.com/microsoft/onnxruntime"},
      {"Moonshine (speech recognition models)", "MIT", "https://github.com/moonshine-ai/moonshine.cpp"},
      {"PocketSphinx", "BSD-2-Clause", "https://github.com/cmusphinx/pocketsphinx"},
      {"libsndfile", "LGPL-2.1-or-later", "https://github.com/libsndfile/libsndfile"},
      {"libsamplerate", "BSD-2-Clause", "https://github.com/libsndfile/libsamplerate"},
      {"FLAC", "BSD-3-Clause", "https://github.com/xiph/flac"},
      {"libogg", "BSD-3-Clause", "https://github.com/xiph/ogg"},
      {"libvorbis", "BSD-3-Clause", "https://github.com/xiph/vorbis"},
      {"Opus", "BSD-3-Clause", "https://github.com/xiph/opus"},
      {"mpg123", "LGPL-2.1-only", "https://www.mpg123.de/"},
      {"LAME", "LGPL-2.0-or-later", "https://lame.sourceforge.io/"},
  };
  return notices;
}

// Added for the full edition only, after the other two lists. A new crate in the renderer needs
// its own entry here, as nothing in this list is derived from the build.
std::span<const ThirdPartyLicense> onDeviceInference() {
  // The runtime and the Rust crates compiled into the chat-template renderer.
  static const std::vector<ThirdPartyLicense> notices{
      {"llama.cpp (ggml, mtmd)", "MIT", "https://github.com/ggml-org/llama.cpp"},
      {"MiniJinja", "Apache-2.0", "https://github.com/mitsuhiko/minijinja"},
      {"serde and serde_json", "MIT OR Apache-2.0", "https://github.com/serde-rs/json"},
      {"indexmap", "Apache-2.0 OR MIT", "https://github.com/indexmap-rs/indexmap"},
      {"hashbrown", "MIT OR Apache-2.0", "https://github.com/rust-lang/hashbrown"},
      {"equivalent", "Apache-2.0 OR MIT", "https://github.com/indexmap-rs/equivalent"},
      {"foldhash", "Zlib", "https://github.com/orlp/foldhash"},
      {"itoa", "MIT OR Apache-2.0", "https://github.com/dtolnay/itoa"},
      {"zmij", "MIT", "https://github.com/dtolnay/zmij"},
      {"memchr", "Unlicense OR MIT", "https://github.com/BurntSushi/memchr"},
  };
  return notices;
}

}  // namespace ThirdPartyLicenseCatalog

namespace AppIdentity {
namespace {

// Turns a build constant into an optional, so that an absent value and an empty one look the same
// to the callers and both lead to their fallback text.
std::optional<std::string> nonEmpty(const char* value) {
  // The null test has to come first: the || stops there, and the pointer is read only when it
  // points to something.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// Copies the notices to the end of out and keeps their order, so the order of the calls is the
// order of the final list.
void append(std::vector<ThirdPartyLicense>& out, std::span<const ThirdPartyLicense> notices) {
  // The span must not point into out itself, because insert may move the elements while it reads
  // them. The catalog lists are separate static vectors, which meets this.
  out.insert(out.end(), notices.begin(), notices.end());
}

}  // namespace

// Builds a new value on each call from constants of the build, so no state is kept and repeated
// calls agree.
BundleInfo mainBundle() {
  // The order matters: the first value becomes the name and the second the short version. Both are
  // optional strings, so swapping them would still compile and show the version as the app's name.
  return {nonEmpty(buildinfo::displayName), nonEmpty(buildinfo::version)};
}

std::string displayName() {
  return displayName(mainBundle());
}
// Depends on its argument alone, which lets a caller get the name for a bundle other than the
// running one.
std::string displayName(const BundleInfo& bundle) {
  // The fallback is used only when the optional is empty. A BundleInfo filled by hand with an
  // empty string keeps that empty string, since the check for empty text is made in nonEmpty and
  // not here.
  return bundle.name.value_or("Orvane");
}

std::string version() {
  return version(mainBundle());
}
std::string version(const BundleInfo& bundle) {
  // A build without a version reads as "dev"; with a version of "1.2" the result is "1.2",
  // unchanged and without any parsing.
  return bundle.shortVersion.value_or("dev");
}

std::vector<ThirdPartyLicense> bundledLicenses() {
  // The name is a temporary string that lives until this call has returned. That is long enough,
  // because the overload taking a view uses it only to find the edition and keeps no reference to
  // it.
  return bundledLicenses(displayName());
}

// Finds the edition from a marker text anywhere in the name. The search is case-sensitive, so a
// marker written in other letter case is not found.
Edition edition(std::string_view name) {
  // The tests run in a fixed order and the first match wins: a name holding both the window
  // management and the speech marker counts as windowManagement.
  if (name.find(windowManagementMarker) != std::string_view::npos) return Edition::windowManagement;
  if (name.find(speechMarker) != std::string_view::npos) return Edition::speech;
  if (name.find(textRecognitionMarker) != std::string_view::npos) return Edition::textRecognition;
  // A name without a marker means the full edition, which gets the longest list of notices. The
  // fallback name from displayName goes through the same tests.
  return Edition::full;
}

// Returns a new vector that belongs to the caller, who may sort or filter it without touching the
// shared catalog lists.
std::vector<ThirdPartyLicense> bundledLicenses(std::string_view name) {
  std::vector<ThirdPartyLicense> out;
  append(out, ThirdPartyLicenseCatalog::foundation());
  // The switch has no default, so a compiler that warns about unhandled enumerators can point here
  // when an edition is added. Without a case of its own, such an edition would show the foundation
  // notices alone.
  switch (edition(name)) {
    case Edition::windowManagement: break;
    case Edition::speech:
    // Both editions share this branch and so show the same notices: foundation first, then the
    // speech list.
    case Edition::textRecognition: append(out, ThirdPartyLicenseCatalog::asr()); break;
    case Edition::full:
      // The full edition joins all three lists, in the order foundation, asr, onDeviceInference.
      append(out, ThirdPartyLicenseCatalog::asr());
      append(out, ThirdPartyLicenseCatalog::onDeviceInference());
      break;
  }
  return out;
}

}  // namespace AppIdentity
}  // namespace orvane
