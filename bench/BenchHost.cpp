/*
 * Records what the engine reports during a bench download under one mutex, so the messages can be
 * read from another thread while the engine runs.
 */
#include "bench/BenchHost.h"

namespace irdload::bench {

BenchHost::BenchHost(std::string portPath, std::string imagePath)
    : portPath_(std::move(portPath)), imagePath_(std::move(imagePath)) {}

void BenchHost::OnEvent(const EngineEvent& event) {
  std::lock_guard lock(mu_);
  ++events_;
  // Every event is counted; only progress events update the packet count.
  if (const auto* progress = std::get_if<ProgressMade>(&event))
    packetsDone_ = progress->packetsDone;
}

void BenchHost::MessageBox(const std::string& text, const std::string& detail,
                           const std::optional<OpenFailureReason>&, std::stop_token) {
  std::lock_guard lock(mu_);
  messages_.push_back(detail.empty() ? text : text + " (" + detail + ")");
}

std::string BenchHost::Messages() const {
  std::lock_guard lock(mu_);
  std::string out;
  // The separator goes before every message but the first.
  for (const auto& m : messages_) out += (out.empty() ? "" : "; ") + m;
  return out;
}

}  // namespace irdload::bench
