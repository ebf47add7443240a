// The sizes an archive declares, held to what its bytes can hold: real
// tools at their best ratio stay within the bounds.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "launcher/zip/central_directory.h"
#include "launcher/zip/unpacked_size.h"
#include "tests/support/temp_dir.h"
#include "tests/zip/archive_fixtures.h"
#include "tests/zip/extract_fixture.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

// Zeros pack as small as each method can make them: 16 MiB of them in one
// entry per method, and the sum over all of them.
TEST(UnpackedSize, ZerosPackedByRealToolsAreWithinTheBounds) {
  test::TempDir dir;
  test::python_in(dir.path(), test::kZipWriter +
                                  "open('zeros.bin', 'wb').write(bytes(16 << 20))\n"
                                  "write_zip('a.zip', [dict(name=b'%d.bin' % m, data=bytes(16 << 20), method=m) "
                                  "for m in (0, 8, 12, 14, 93, 95)])\n");
  test::run_in(dir.path(), "7zz a -bd -bso0 -tzip -mm=Deflate64 -mx=9 b.zip zeros.bin");
  test::run_in(dir.path(), "7zz a -bd -bso0 -tzip -mm=Deflate -mx=9 c.zip zeros.bin");
  const std::pair<const char*, std::uint64_t> archives[] = {
      {"a.zip", 6 * (16u << 20)}, {"b.zip", 16u << 20}, {"c.zip", 16u << 20}};
  for (const auto& [name, content] : archives) {
    auto file = platform::InputFile::open(dir / name);
    ASSERT_TRUE(file) << name;
    auto directory = zip::read_central_directory(*file);
    ASSERT_TRUE(directory) << directory.error();
    auto size = zip::unpacked_size(*directory);
    ASSERT_TRUE(size) << name << ": " << size.error();
    EXPECT_EQ(*size, content) << name;
  }
}

}  // namespace
}  // namespace launcher
