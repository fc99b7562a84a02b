// A catalogue of approved images for a test, on real files: its keys made and each version signed
// by the code that quality uses, so that a station verifies it as it would any other.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "unit/CatalogueSignature.h"

namespace irdload::test {

class SignedCatalogue {
 public:
  /// Keys made in `folder` (quality.key, quality.pub); the catalogue is `folder`/line3.json.
  explicit SignedCatalogue(const std::filesystem::path& folder)
      : path_((folder / "line3.json").string()),
        privateKey_((folder / "quality.key").string()),
        publicKey_((folder / "quality.pub").string()) {
    made_ = unit::MakeCatalogueKeys(privateKey_, publicKey_, &why_);
  }

  /// Writes `text` as the catalogue and signs it.
  ::testing::AssertionResult Write(const std::string& text) {
    if (!made_) return ::testing::AssertionFailure() << "no keys: " << why_;
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << text;
    std::string why;
    if (!unit::SignCatalogue(path_, privateKey_, &why)) {
      return ::testing::AssertionFailure() << why;
    }
    return ::testing::AssertionSuccess();
  }

  const std::string& path() const { return path_; }
  const std::string& publicKey() const { return publicKey_; }
  const std::string& privateKey() const { return privateKey_; }

 private:
  std::string path_, privateKey_, publicKey_;
  bool made_ = false;
  std::string why_;
};

}  // namespace irdload::test
