#pragma once

// What extract_zip tests share: a temporary folder with a source folder for
// the tools to pack, the archive and the target.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "launcher/zip/extract_zip.h"
#include "tests/support/temp_dir.h"

namespace launcher::test {

// Python lines that import zip_writer.py; a script's own lines follow.
inline const std::string kZipWriter =
    "import sys; sys.path.insert(0, '" EMBERFALL_ZIP_FIXTURES "'); from zip_writer import *\n";

// The error text, or "ok": readable in a failed expectation.
inline std::string error_of(const Result<>& result) { return result ? "ok" : result.error(); }

struct Extract : testing::Test {
  TempDir dir;
  std::filesystem::path src = dir / "src";
  std::filesystem::path out = dir / "out";
  std::filesystem::path archive = dir / "a.zip";

  void SetUp() override { std::filesystem::create_directories(src); }
  Result<> extract() { return zip::extract_zip(archive, out); }
};

}  // namespace launcher::test
