// Whether every page of a "data" file verifies (checksum and page number),
// as a reopen after a crash must find them; a gtest failure names each page
// that does not, and a file of torn length.
#pragma once

#include <filesystem>

namespace dravino::testing {

void expect_data_pages_verify(const std::filesystem::path& data);

}  // namespace dravino::testing
