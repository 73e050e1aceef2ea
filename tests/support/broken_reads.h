#pragma once

#include <filesystem>

namespace velquist::test {

// Makes every read of `file` through a descriptor this process holds open on it fail from
// now on, as a failing disk would fail it: each such descriptor is replaced, under its own
// number, by one open for writing only, so a read returns an error (EBADF) instead of bytes.
// Returns how many descriptors were replaced.
int break_open_reads(const std::filesystem::path& file);

}  // namespace velquist::test
