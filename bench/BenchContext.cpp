/*
 * Keeps what every figure shares. Payloads, image files and payload files are each built once per
 * size and then served from maps keyed by byte count, so figures that ask for the same size reuse
 * them. Workspace writes the files, and a failed write is not cached.
 */
#include "bench/BenchContext.h"

#include <unistd.h>

#include <fstream>
#include <iostream>

#include "engine/Image.h"
#include "engine/ImageWriter.h"

namespace irdload::bench {

// Whether progress is shown is decided once, here, by whether the error stream is a terminal.
BenchContext::BenchContext(Depth depth, std::filesystem::path binaryDir, Workspace& workspace)
    : depth_(depth),
      binaryDir_(std::move(binaryDir)),
      workspace_(workspace),
      progressShown_(isatty(STDERR_FILENO) != 0) {}

const std::vector<std::uint8_t>& BenchContext::Payload(std::size_t bytes) {
  auto it = payloads_.find(bytes);
  if (it == payloads_.end()) {
    // The size is also the pattern's seed, cut to 32 bits. std::map keeps its elements in place,
    // so the reference returned stays valid as other sizes are added.
    it = payloads_.emplace(bytes, PatternPayload(bytes, static_cast<std::uint32_t>(bytes))).first;
  }
  return it->second;
}

std::string BenchContext::ImagePath(std::size_t bytes, std::string* error) {
  if (auto it = images_.find(bytes); it != images_.end()) return it->second;
  const std::string path = workspace_.Write("image-" + std::to_string(bytes) + ".uuc",
                                            ComposeImage(kTypeSingle, Payload(bytes)), error);
  // Only a written path is kept, so a failed write is tried again on the next call.
  if (!path.empty()) images_[bytes] = path;
  return path;
}

std::string BenchContext::PayloadPath(std::size_t bytes, std::string* error) {
  if (auto it = payloadFiles_.find(bytes); it != payloadFiles_.end()) return it->second;
  const std::string path =
      workspace_.Write("payload-" + std::to_string(bytes) + ".bin", Payload(bytes), error);
  if (!path.empty()) payloadFiles_[bytes] = path;
  return path;
}

void BenchContext::Progress(const std::string& text) const {
  if (progressShown_) std::cerr << "irdload-bench: " << text << std::endl;
}

std::string LoadNow() {
  std::ifstream in("/proc/loadavg");
  std::string one;
  in >> one;
  // The first field of /proc/loadavg is the one-minute average; an unreadable file leaves it
  // empty.
  return "load " + (one.empty() ? std::string("unknown") : one);
}

}  // namespace irdload::bench
