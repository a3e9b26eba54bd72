/*
 * Reads a data file page by page and checks each page against its position in the file.
 */
#include "support/data_pages.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "core/kernel/page.h"

namespace dravino::testing {

void expect_data_pages_verify(const std::filesystem::path& data) {
  std::ifstream file(data, std::ios::binary);
  std::vector<uint8_t> page(kernel::PAGE_SIZE);
  uint32_t page_no = 0;
  while (file.read(reinterpret_cast<char*>(page.data()), page.size())) {
    auto verified = kernel::Page::verify(page, page_no, true);
    EXPECT_TRUE(verified) << "page " << page_no << ": " << verified.error().display();
    ++page_no;
  }
  // The read that ends the loop takes 0 bytes at a page boundary, or the leftover bytes of a torn
  // page.
  EXPECT_EQ(file.gcount(), 0) << "the data file holds whole pages";
}

}  // namespace dravino::testing
